"""Finds a simulated instrument in libzorvan-hw's device list and opens it,
as an outside program waits for a unit that may still be taking its
firmware (an update that meets it between its two personas does not list
it)."""
import time


def open_listed(hw, product_id, opener="zorvan_hw_devicelistitem_open_oscilloscope"):
    """The list item of the product and the object opener opens from it,
    waiting up to 30 s for each; 0 for what never came."""
    item = 0
    deadline = time.monotonic() + 30
    while not item and time.monotonic() < deadline:
        hw.zorvan_hw_devicelist_update()
        for index in range(hw.zorvan_hw_devicelist_get_count()):
            candidate = hw.zorvan_hw_devicelist_get_item_by_index(index)
            if hw.zorvan_hw_devicelistitem_get_product_id(candidate) == product_id:
                item = candidate
        if not item:
            time.sleep(0.05)
    opened = 0
    while item and not opened and time.monotonic() < deadline:
        opened = getattr(hw, opener)(item)
        if not opened:
            time.sleep(0.05)
    return item, opened
