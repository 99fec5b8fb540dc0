/*
 * Replays bytes onto a growing list of rows and joins what remains on them with newlines. Plain
 * bytes and control sequences are split apart first, then both act on one shared cursor, which can
 * move down but never up.
 */
#include "screen.hpp"

#include <vector>

namespace harness {
namespace {

// The rows of a terminal and its cursor, as written bytes move it.
class Screen {
public:
    void show(std::string_view bytes)
    {
        std::size_t next = 0;
        while (next < bytes.size()) {
            if (bytes.substr(next, 2) != "\x1b[") {
                put(bytes[next++]);
                continue;
            }
            std::size_t end = next + 2;
            while (end < bytes.size() && (bytes[end] < '@' || bytes[end] > '~')) {
                ++end;
            }
            // Without its final byte the sequence is incomplete, and its parameters must not land
            // on the screen as text.
            if (end == bytes.size()) {
                return;
            }
            control(bytes[end], bytes.substr(next + 2, end - next - 2));
            next = end + 1;
        }
    }

    // The rows, one a line.
    [[nodiscard]] std::string text() const
    {
        std::string joined = rows_.front();
        for (std::size_t next = 1; next < rows_.size(); ++next) {
            joined += '\n';
            joined += rows_[next];
        }
        return joined;
    }

private:
    void put(char byte)
    {
        if (byte == '\r') {
            column_ = 0;
        } else if (byte == '\n') {
            // The column is kept, so "ab\ncd" puts "cd" on the second row after two spaces.
            if (++row_ == rows_.size()) {
                rows_.emplace_back();
            }
        } else if (static_cast<unsigned char>(byte) >= ' ' && byte != '\x7f') {
            std::string& line = rows_[row_];
            // Cursor forward can leave the column past the row's end: "ab", a move of 2, then "c"
            // gives "ab", two spaces, "c".
            if (line.size() <= column_) {
                line.resize(column_ + 1, ' ');
            }
            line[column_++] = byte;
        }
    }

    void control(char command, std::string_view parameters)
    {
        if (command == 'C') {
            column_ += parameters.empty() ? 1 : std::stoul(std::string(parameters));
        } else if (command == 'K' && parameters.empty() && rows_[row_].size() > column_) {
            rows_[row_].resize(column_);
        }
    }

    // Starting with one empty row keeps rows_[row_] and rows_.front() valid.
    std::vector<std::string> rows_ = std::vector<std::string>(1);
    std::size_t row_ = 0;
    std::size_t column_ = 0;
};

}  // namespace

std::string screenText(std::string_view bytes)
{
    Screen screen;
    screen.show(bytes);
    return screen.text();
}

}  // namespace harness
