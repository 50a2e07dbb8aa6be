#pragma once

#include "core/abstract_ref_count_object.h"
#include "core/version.h"
#include "devices/device_type.h"
#include "devices/product_id.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Zorvan {

class AbstractHardwareGenerator;
class AbstractHardwareOscilloscope;

// One entry of the device list: an instrument that can be opened as one or
// more device types. It holds the hardware objects that an open hands out
// and counts, per type, how often it is open and by whom.
//
// Names, numbers, error and types are written only while a subclass
// constructor runs and are read without locking afterwards; the open state
// is guarded by the item's mutex.
class AbstractDeviceListItem : public AbstractRefCountObject {
public:
  // Why the instrument could not be set up; code 0 means no error.
  struct Error {
    uint32_t code = 0;
    uint32_t subCode = 0;
  };

  // Either may be empty.
  struct Hardware {
    std::shared_ptr<AbstractHardwareOscilloscope> oscilloscope;
    std::shared_ptr<AbstractHardwareGenerator> generator;
  };

  explicit AbstractDeviceListItem(bool removable);
  // Releases the generator hardware before the oscilloscope hardware.
  ~AbstractDeviceListItem() override;

  // The oscilloscope hardware, counted open once more, or an empty pointer
  // when the item has no oscilloscope or (without force) is open already.
  virtual std::shared_ptr<AbstractHardwareOscilloscope> openOscilloscope(bool force);
  // The generator hardware, counted open, or an empty pointer when the item
  // has no generator or it is open already.
  virtual std::shared_ptr<AbstractHardwareGenerator> openGenerator();

  bool isRemovable() const { return m_removable; }
  const std::string& getName() const { return m_name; }
  const std::string& getShortName() const { return m_shortName; }
  const std::string& getNameSuffix() const { return m_nameSuffix; }
  // Year in bits 31..16, month in bits 15..8, day in bits 7..0; 0 for none.
  uint32_t getCalibrationDate() const { return m_calibrationDate; }
  const Version& getVersion() const { return m_version; }
  ProductID getProductId() const { return m_productId; }
  uint32_t getSecondModelNumber() const { return m_secondModelNumber; }
  uint32_t getSerialNumber() const { return m_serialNumber; }
  uint32_t getErrorCode() const { return m_error.code; }
  uint32_t getErrorSubCode() const { return m_error.subCode; }
  const std::shared_ptr<AbstractHardwareOscilloscope>& getOscilloscopeHardware() const {
    return m_hardware.oscilloscope;
  }

  bool hasType(DeviceType type) const { return m_types.count(type) != 0; }
  bool hasOscilloscope() const { return hasType(DeviceType::Oscilloscope); }
  bool hasGenerator() const { return hasType(DeviceType::Generator); }
  // Bit 1 << type for every type the item can be opened as.
  uint32_t getTypes() const;

  // False for a type the item lacks or that is not open; never throws.
  bool isOpen(DeviceType type) const;
  bool isOscilloscopeOpen() const { return isOpen(DeviceType::Oscilloscope); }
  bool isGeneratorOpen() const { return isOpen(DeviceType::Generator); }
  bool isAnyOpen() const;
  // Who holds the type open: "" when nobody does (or on any failure),
  // "Unknown" when it is open without a name.
  std::string openedBy(DeviceType type) const;

  // Count one open or close of a type; the edges between closed and open
  // emit canOpenChanged. Types the item lacks are ignored, and so is a
  // close of a type that is not open.
  void markOpened(DeviceType type, const std::string& openedBy);
  // An open made through this library.
  void markOpenedLocally(DeviceType type);
  void markClosed(DeviceType type);
  void oscilloscopeClosed() { markClosed(DeviceType::Oscilloscope); }
  void generatorClosed() { markClosed(DeviceType::Generator); }

  // Emitted on the thread that opened or closed the type, after the item's
  // mutex has been released, so slots may call back into the item.
  boost::signals2::signal<void(const AbstractDeviceListItem&, DeviceType)> canOpenChanged;

protected:
  // For subclass constructors, once they have filled the hardware: takes
  // names and numbers from the oscilloscope hardware (the generator's when
  // there is none) and the types from the hardware present.
  void initFromHardware();
  // For subclass constructors that learn the instrument from a description
  // rather than from hardware.
  struct Identity {
    std::string name;
    std::string shortName;
    std::string nameSuffix;
    uint32_t calibrationDate = 0;
    Version version;
    ProductID productId = ProductID::None;
    uint32_t secondModelNumber = 0;
    uint32_t serialNumber = 0;
  };
  void setIdentity(Identity identity);
  void addType(DeviceType type) { m_types.insert(type); }
  void setError(uint32_t code, uint32_t subCode) { m_error = {code, subCode}; }
  // What the item shows until (and unless) hardware gives its own.
  void setIdentity(std::string name, std::string shortName, ProductID productId) {
    m_name = std::move(name);
    m_shortName = std::move(shortName);
    m_productId = productId;
  }
  // A refused firmware keeps the version that was found.
  void setVersion(const Version& version) { m_version = version; }

  Hardware m_hardware;

private:
  struct OpenState {
    int32_t count = 0;
    std::string openedBy;
  };

  enum class OpenResult { Refused, CountedAgain, Opened };

  // Counts one open unless the type is open already and onlyWhenClosed is
  // set; check and count happen under one lock, so two threads never both
  // open a type that must be opened once.
  OpenResult countOpen(DeviceType type, const std::string& openedBy, bool onlyWhenClosed);

  bool m_removable;
  std::string m_name;
  std::string m_shortName;
  std::string m_nameSuffix;
  uint32_t m_calibrationDate = 0;
  Version m_version;
  ProductID m_productId = ProductID::None;
  uint32_t m_secondModelNumber = 0;
  uint32_t m_serialNumber = 0;
  Error m_error;
  std::set<DeviceType> m_types;
  mutable std::mutex m_mutex;
  std::map<DeviceType, OpenState> m_openStates;
};

}  // namespace Zorvan
