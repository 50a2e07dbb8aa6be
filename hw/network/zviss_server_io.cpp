/*
 * Answers the control codes a caller passes to the server object. The version and flag codes are
 * served from the copy getInfo returns, with no exchange over the network. The text, record and
 * plain command codes go to ioRequest, which checks the caller's buffers first, then sends one
 * request on the current connection and turns the response into a result code and output bytes.
 * Every other code is left to the base class.
 */
#include "network/zviss_server.h"

#include "network/network_requests.h"
#include "network/server_entry_record.h"
#include "network/zviss_commands.h"

#include <cstring>
#include <string>
#include <vector>

namespace Zorvan {

namespace Command = ZVISS::Command;

namespace {

constexpr uint32_t kSecondVersion = 0x90001;
constexpr uint32_t kSecondVersionExtra = 0x90002;
constexpr uint32_t kFlagA = 0x90003;
constexpr uint32_t kFlagC = 0x90004;
constexpr uint32_t kHandTexts = 0x90005;
constexpr uint32_t kEntryRecords = 0x90006;
constexpr uint32_t kCurrentEntryRecord = 0x90007;
constexpr uint32_t kPlainCommand = 0x90008;
constexpr uint32_t kFlagD = 0x90009;
constexpr uint32_t kFlagB = 0x9000C;

// A read reports a missing or short output buffer as kBadInput as well; kBadOutput comes only from
// kHandTexts and kPlainCommand.
constexpr uint32_t kDone = 0;
constexpr uint32_t kFailed = 1;
constexpr uint32_t kBadInput = 4;
constexpr uint32_t kBadOutput = 5;

constexpr uint32_t kEntryRecordSize = sizeof(ServerEntryRecord);

// A read: no input, an output buffer with at least minimum bytes.
bool isRead(const void* input, uint32_t inputLength, const void* output,
            const uint32_t* outputLength, uint32_t minimum) {
  // The null test on outputLength must stay ahead of the two tests that dereference it.
  return input == nullptr && inputLength == 0 && output != nullptr && outputLength != nullptr &&
         *outputLength >= minimum && *outputLength != 0;
}

uint32_t writeByte(bool value, void* output, uint32_t* outputLength) {
  *static_cast<uint8_t*>(output) = value ? 1 : 0;
  *outputLength = 1;
  return kDone;
}

}  // namespace

uint32_t ZVISSServer::io(uint32_t code, const void* input, uint32_t inputLength, void* output,
                         uint32_t* outputLength) {
  switch (code) {
    case kSecondVersion: {
      if (!isRead(input, inputLength, output, outputLength, sizeof(uint64_t)))
        return kBadInput;
      const uint64_t packed = getInfo().secondVersion.toUInt64();
      // Copied bytewise because the caller's buffer need not be aligned for a 64-bit value.
      std::memcpy(output, &packed, sizeof packed);
      *outputLength = sizeof packed;
      return kDone;
    }
    case kSecondVersionExtra: {
      const std::string extra = getInfo().secondVersion.getExtra();
      // isRead does not fit here: an empty text is a valid answer, so a zero-length buffer is
      // accepted for it and the length becomes 0. The text is written without a terminating null,
      // so the caller must go by *outputLength.
      if (input != nullptr || inputLength != 0 || output == nullptr || outputLength == nullptr ||
          *outputLength < extra.size())
        return kBadInput;
      std::memcpy(output, extra.data(), extra.size());
      *outputLength = static_cast<uint32_t>(extra.size());
      return kDone;
    }
    case kFlagA:
    case kFlagB:
    case kFlagC:
    case kFlagD: {
      if (!isRead(input, inputLength, output, outputLength, 1))
        return kBadInput;
      const Info info = getInfo();
      // The case labels admit four codes only, so the last arm can only be kFlagD.
      const bool value = code == kFlagA   ? info.flagA
                         : code == kFlagB ? info.flagB
                         : code == kFlagC ? info.flagC
                                          : info.flagD;
      return writeByte(value, output, outputLength);
    }
    case kHandTexts:
    case kEntryRecords:
    case kCurrentEntryRecord:
    case kPlainCommand:
      return ioRequest(code, input, inputLength, output, outputLength);
    default:
      return AbstractZVIPServer::io(code, input, inputLength, output, outputLength);
  }
}

// The codes that ask the server; a failure of any step is result 1, and so
// is a server without a connection.
uint32_t ZVISSServer::ioRequest(uint32_t code, const void* input, uint32_t inputLength,
                                void* output, uint32_t* outputLength) {
  // Stays empty for every code but kHandTexts, whose two texts are the only request data sent from
  // here.
  std::vector<uint8_t> payload;
  uint32_t command = 0;
  switch (code) {
    case kHandTexts: {
      // The input is an array of two char pointers, not the texts themselves: 16 bytes where a
      // pointer takes 8.
      if (input == nullptr || inputLength != 2 * sizeof(const char*))
        return kBadInput;
      const char* texts[2];
      std::memcpy(texts, input, sizeof texts);
      // The pointers come from the caller: a null one is bad input, not a
      // text.
      if (texts[0] == nullptr || texts[1] == nullptr)
        return kBadInput;
      // Checked before anything is sent, since the answer byte needs a place once the server has
      // replied.
      if (output == nullptr || outputLength == nullptr || *outputLength == 0)
        return kBadOutput;
      Network::appendText(payload, texts[0]);
      Network::appendText(payload, texts[1]);
      command = Command::HandTexts;
      break;
    }
    case kEntryRecords:
      if (!isRead(input, inputLength, output, outputLength, kEntryRecordSize))
        return kBadInput;
      command = Command::EntryRecords;
      break;
    case kCurrentEntryRecord:
      // Exactly one record here, while kEntryRecords takes any buffer of at least one.
      if (!isRead(input, inputLength, output, outputLength, kEntryRecordSize) ||
          *outputLength != kEntryRecordSize)
        return kBadInput;
      command = Command::CurrentEntryRecord;
      break;
    // Only kPlainCommand gets here, as io passes on just four codes. It carries no data either
    // way, so any buffer is an error.
    default:
      if (input != nullptr || inputLength != 0)
        return kBadInput;
      if (output != nullptr || outputLength != nullptr)
        return kBadOutput;
      command = Command::PlainCommand;
      break;
  }
  // The local shared pointer keeps the connection object alive during the request, even if the
  // server lets go of its own meanwhile.
  const std::shared_ptr<Network::Connection> connection = getConnection();
  if (!connection)
    return kFailed;
  try {
    const Network::MessageOwner response = Network::request(*connection, command, payload);
    const bool accepted = !Network::isErrorResponse(response.get());
    // For the texts a refusal is an answer, not a failure: the byte is 0 and the result still
    // kDone. The other codes turn a refusal into kFailed below.
    if (code == kHandTexts)
      return writeByte(accepted, output, outputLength);
    if (!accepted)
      return kFailed;
    if (code == kPlainCommand)
      return kDone;
    DataUnpacker reader = Network::payloadReader(response.get());
    auto* records = static_cast<uint8_t*>(output);
    if (code == kCurrentEntryRecord) {
      *outputLength = 0;
      // An empty payload is a success without a record; the caller tells it by the length 0.
      if (reader.size() != 0) {
        writeServerEntryRecord(reader, records);
        *outputLength = kEntryRecordSize;
      }
      return kDone;
    }
    // Rounds down to whole records: a buffer of two and a half records has room for 2. Blocks past
    // the room are left unread and the result is still kDone.
    const uint32_t room = *outputLength / kEntryRecordSize;
    uint32_t written = 0;
    *outputLength = 0;
    while (written < room && reader.remaining() > 0) {
      // Each record is parsed from a reader of its own, so what the parsing consumes does not move
      // the outer reader.
      DataUnpacker block = reader.readBlock();
      writeServerEntryRecord(block, records + written * kEntryRecordSize);
      // The length grows only after a record is complete. If a later block throws, the result is
      // kFailed and the length covers just the records finished before it.
      ++written;
      *outputLength = written * kEntryRecordSize;
    }
    return kDone;
  } catch (const std::exception&) {
    return kFailed;
  }
}

}  // namespace Zorvan
