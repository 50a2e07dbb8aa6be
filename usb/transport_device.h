#pragma once

#include "event_pipe.h"
#include "in_channel.h"
#include "stream_engine.h"
#include "usb_device.h"

namespace Zorvan::Usb {

// An opened device as every back end serves it: the library's rules above
// the transport (the control length limit, request-type packing, transfers
// in pieces, the descriptor record, the event pipe and the data stream) are
// written here once, and a back end only moves bytes.
class TransportDevice : public AbstractUsbDevice, protected InTransport {
public:
  // The stream's rate limit follows the device's USB version.
  TransportDevice(EventHandler handler, uint16_t bcdUSB);

  int deviceDescriptor(void* out, uint64_t size) override;
  int maxPacketSize(uint8_t endpoint, uint16_t* size) override;
  int controlTransfer(unsigned direction, unsigned type, unsigned recipient, uint8_t request,
                      uint16_t value, uint16_t index, void* data, uint64_t length,
                      uint64_t* transferred) override;
  int interruptRead(uint8_t endpoint, void* data, uint64_t length,
                    uint64_t* transferred) override;
  int interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                     uint64_t* transferred) override;
  int bulkRead(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred) override;
  int bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                uint64_t* transferred) override;
  int enablePipe(uint8_t endpoint) override;
  int disablePipe() override;
  int streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) override;
  int streamStop() override;
  int streamLock(void** data, uint64_t* size) override;
  int streamUnlock() override;

protected:
  enum class TransferKind { Interrupt, Bulk };
  enum class Direction { In, Out };

  // The back end's device descriptor as the library's record.
  virtual zorvan_usb_device_descriptor descriptorRecord() const = 0;
  // One control transfer of at most controlLengthMax bytes: a status, with
  // the bytes moved.
  virtual int controlOnce(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint16_t length, uint64_t* moved) = 0;
  // One piece of at most transferPieceSize bytes: a status, with the bytes
  // moved.
  virtual int transferPiece(TransferKind kind, Direction direction, uint8_t endpoint,
                            uint8_t* data, uint64_t length, uint64_t* moved) = 0;

  // Ends the caller's events, the event pipe and the stream. The most
  // derived destructor calls it before the transport goes.
  void stopTransfers();

private:
  int transfer(TransferKind kind, Direction direction, uint8_t endpoint, uint8_t* data,
               uint64_t length, uint64_t* transferred);

  EventPipe m_eventPipe;
  StreamEngine m_stream;
};

}  // namespace Zorvan::Usb
