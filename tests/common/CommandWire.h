// The command channel as the tests' raw peers and scripted servers speak it: the greeting of
// an accepted peer, and command lines taken out of the bytes a peer sent.
#pragma once

#include <string>

namespace zeltest {

// The greeting and acceptance lines that a server writes to a peer it accepts.
std::string AcceptedGreeting();

// A login command line with its text as the block behind it (length byte with the NUL,
// the text, the NUL), as a client sends user, version and application id.
std::string LoginLine(const std::string& code, const std::string& text);

// True when the line (without CR LF) names the command text: equal to it, letters in any
// case, or beginning with it followed by a blank, as the server finds its handlers.
bool NamesCommand(const std::string& line, const std::string& text);

// Takes the next whole command line from received bytes: the line without CR LF, and with a
// login line the block behind it (length byte and data). False while the line or its block
// is incomplete.
bool TakeCommandLine(std::string& pending, std::string& line);

}  // namespace zeltest
