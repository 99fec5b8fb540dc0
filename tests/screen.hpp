// The text a terminal shows for the bytes written to it, as a user reads it off the screen.

#ifndef RANGED_FOR_TESTS_SCREEN_HPP
#define RANGED_FOR_TESTS_SCREEN_HPP

#include <string>
#include <string_view>

namespace harness {

// The screen's rows, one a line, after `bytes` were written to an empty terminal: printable
// characters at the cursor, carriage return, line feed, and the few control sequences a console
// emulation uses to place text (cursor forward, erase to the end of the line); other sequences
// change nothing that can be read. A control sequence cut off at the end is left out: the rest
// has not arrived.
std::string screenText(std::string_view bytes);

}  // namespace harness

#endif
