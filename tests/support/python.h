#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Zorvan::Test {

// Runs script with Debian's /usr/bin/python3, feeds it input on stdin and
// returns what it printed. Throws std::runtime_error when Python exits with a
// failure, with its error output in the message.
std::string runPython(std::string_view script, std::string_view input = {});

// Runs a shell command and returns its standard output; throws when it fails
// or runs for more than 200 s.
std::string runCommand(const std::string& command, std::string_view input = {});

// The text as one word of a shell command line, whatever it holds.
std::string shellQuoted(const std::string& text);

// Runs the program and arguments given as words (pythonCommand's, for one)
// as runCommand does, each word as it is.
std::string runWords(const std::vector<std::string>& words, std::string_view input = {});

}  // namespace Zorvan::Test
