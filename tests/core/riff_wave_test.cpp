// WAVE files as an outside truth: what the library writes, Python's wave
// module reads, and what Python's wave module writes, the library reads.
#include "riff_test_support.h"
#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Zorvan::Test;
using namespace Zorvan::Test::Riff;

namespace {

struct Format {
  uint16_t channels;
  uint16_t sampleWidth;  // bytes
  uint32_t rate;
  uint32_t frames;
};

// The sizes are frames times channels times sample width: 101, 4000, 99 and 60 bytes, so two of
// the four end on an odd byte.
const Format formats[] = {
  {1, 1, 8000, 101},   // odd data size: a pad byte follows
  {2, 2, 44100, 1000},
  {1, 3, 48000, 33},   // odd again
  {2, 3, 96000, 10},
};

std::string label(const Format& f) {
  return std::to_string(f.channels) + " channels, " + std::to_string(f.sampleWidth) + " bytes, " +
         std::to_string(f.rate) + " Hz, " + std::to_string(f.frames) + " frames";
}

// Builds the same sample pattern as the Python script in the second test, so the two formulas must
// change together. The cast to uint8_t keeps the low 8 bits: the bytes start 11, 48, 85, and index
// 7 gives 270, stored as 14.
Bytes frameBytes(const Format& f) {
  Bytes bytes(size_t(f.frames) * f.channels * f.sampleWidth);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(i * 37 + 11);
  return bytes;
}

// Lays out the 16 bytes of a PCM format chunk. For 2 channels of 3 bytes at 96000 Hz the block is
// 6 bytes, the byte rate 576000 and the sample size 24 bits.
Bytes fmtData(const Format& f) {
  Bytes data;
  // Shifting puts the low byte first whatever the byte order of the machine. The value has 32
  // bits, so the count must not go above 4.
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      data.push_back(uint8_t(value >> (8 * i)));
  };
  const uint32_t blockAlign = uint32_t(f.channels) * f.sampleWidth;
  put(1, 2);  // PCM
  put(f.channels, 2);
  put(f.rate, 4);
  put(f.rate * blockAlign, 4);
  put(blockAlign, 2);
  put(8u * f.sampleWidth, 2);
  return data;
}

// Must match the print call in readWithPython character for character: single spaces, lower-case
// hex as Python writes it, and one newline at the end.
std::string expectedReport(const Format& f) {
  const Bytes frames = frameBytes(f);
  std::ostringstream out;
  out << f.channels << ' ' << f.sampleWidth << ' ' << f.rate << ' ' << f.frames << ' ' << hex(frames.data(), frames.size())
      << '\n';
  return out.str();
}

// The path comes in through standard input, so the script text stays the same for each file.
const char* readWithPython = R"(
import sys, wave
with wave.open(sys.stdin.read().strip(), 'rb') as w:
    frames = w.readframes(w.getnframes())
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), frames.hex())
)";

// Walks the siblings from child 0 and returns the first match, or null if there is none. The array
// reference takes only five-byte literals, four characters and the terminator, so the space in
// "fmt " can't be forgotten.
zorvan_core_riff_chunk* childWithId(zorvan_core_riff_chunk* group, const char (&chunkId)[5]) {
  for (zorvan_core_riff_chunk* c = zorvan_core_riff_chunk_get_child(group, 0); c != nullptr; c = zorvan_core_riff_chunk_get_next(c))
    if (zorvan_core_riff_chunk_get_id(c) == id(chunkId))
      return c;
  return nullptr;
}

}  // namespace

TEST(RiffWave, FilesWrittenHereAreReadByPython) {
  TemporaryDirectory directory;
  for (const Format& f : formats) {
    SCOPED_TRACE(label(f));
    const std::string path = directory.file("out.wav");
    zorvan_core_riff_object* file = nullptr;
    ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 2, &file), ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_chunk* riff = zorvan_core_riff_chunk_add_group_chunk(
        zorvan_core_riff_object_get_virtual_root_chunk(file), id("RIFF"), id("WAVE"));
    const Bytes fmt = fmtData(f);
    ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(riff, id("fmt "), fmt.data(), uint32_t(fmt.size())), nullptr);
    // A recycled chunk leaves free space in front of the samples, and the
    // data chunk grows to its size in place.
    zorvan_core_riff_chunk* scratch = zorvan_core_riff_chunk_add_data_chunk(riff, id("tmp "), "scratch", 7);
    ASSERT_EQ(zorvan_core_riff_chunk_recycle(&scratch), ZORVAN_CORE_SUCCESS);
    // The chunk starts empty, then gets its size, then its samples, so growing it is exercised
    // apart from filling it.
    zorvan_core_riff_chunk* data = zorvan_core_riff_chunk_add_data_chunk(riff, id("data"), nullptr, 0);
    const Bytes frames = frameBytes(f);
    ASSERT_EQ(zorvan_core_riff_chunk_set_data_size(data, uint32_t(frames.size())), ZORVAN_CORE_SUCCESS);
    ASSERT_EQ(zorvan_core_riff_chunk_set_data(data, frames.data(), uint32_t(frames.size()), 0), ZORVAN_CORE_SUCCESS);
    // Python opens the path on its own, so the file has to be closed before the script runs.
    zorvan_core_riff_close(file);

    EXPECT_EQ(runPython(readWithPython, path), expectedReport(f));
  }
}

// Each file goes through three steps: Python writes it, the library compares its chunks, and after
// an edit Python must still report the same format and samples.
TEST(RiffWave, FilesWrittenByPythonParseAndStayReadableAfterEdits) {
  TemporaryDirectory directory;
  for (const Format& f : formats) {
    SCOPED_TRACE(label(f));
    const std::string path = directory.file("in.wav");
    std::ostringstream script;
    script << "import wave\n"
           << "with wave.open('" << path << "', 'wb') as w:\n"
           << "    w.setnchannels(" << f.channels << ")\n"
           << "    w.setsampwidth(" << f.sampleWidth << ")\n"
           << "    w.setframerate(" << f.rate << ")\n"
           << "    w.writeframes(bytes((i * 37 + 11) & 255 for i in range(" << frameBytes(f).size() << ")))\n";
    runPython(script.str());

    zorvan_core_riff_object* file = nullptr;
    ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 0, &file), ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(file);
    EXPECT_EQ(zorvan_core_riff_chunk_get_group_id(riff), id("WAVE"));
    // Checked with ASSERT because the comparisons below pass these chunks straight to dataOf.
    ASSERT_NE(childWithId(riff, "fmt "), nullptr);
    ASSERT_NE(childWithId(riff, "data"), nullptr);
    EXPECT_EQ(dataOf(childWithId(riff, "fmt ")), fmtData(f));
    // For the odd sizes this also shows that the pad byte isn't counted as data: the first format
    // must give 101 bytes, not 102.
    EXPECT_EQ(dataOf(childWithId(riff, "data")), frameBytes(f));
    zorvan_core_riff_close(file);

    // Edit it: a LIST chunk goes in front of the samples.
    ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 1, &file), ZORVAN_CORE_SUCCESS);
    // The chunk pointers belong to the file object closed above, so the root is fetched again from
    // the new one.
    riff = zorvan_core_riff_object_get_root_chunk(file);
    zorvan_core_riff_chunk* list = zorvan_core_riff_chunk_add_group_chunk(riff, id("LIST"), id("INFO"));
    // Seven bytes are the six letters and their terminator, an odd size inside the nested list.
    ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(list, id("INAM"), "zorvan", 7), nullptr);
    zorvan_core_riff_chunk* data = childWithId(riff, "data");
    // The samples are added again behind the LIST chunk before the old chunk is removed. In the
    // other order there would be nothing left to add from.
    ASSERT_NE(zorvan_core_riff_chunk_add_chunk(riff, data), nullptr);
    ASSERT_EQ(zorvan_core_riff_chunk_remove(data), ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_close(file);

    EXPECT_EQ(runPython(readWithPython, path), expectedReport(f));
  }
}
