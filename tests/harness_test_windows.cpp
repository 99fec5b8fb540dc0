// The Windows harness's own code where no case of the program could show a fault: the program
// ignores its arguments, so a command line quoted wrongly would go unseen there.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

namespace {

// A row prints as its name: the case's name in GoogleTest's output, as in the other tables.
struct QuotingCase {
    const char* name;
    std::vector<std::string> words;  // the program's path first
    friend void PrintTo(const QuotingCase& row, std::ostream* out) { *out << row.name; }
};

class Quoting : public testing::TestWithParam<QuotingCase> {};

std::string narrow(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();  // the terminating null
    return converted;
}

// Windows' own parser reads the command line back into the same words.
TEST_P(Quoting, ParsesBackToTheSameWords)
{
    const std::string line = harness::commandLine(GetParam().words);
    int count = 0;
    LPWSTR* const parsed = ::CommandLineToArgvW(harness::widen(line).c_str(), &count);
    ASSERT_NE(parsed, nullptr) << "CommandLineToArgvW failed, error " << ::GetLastError();
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(count));
    for (int next = 0; next < count; ++next) {
        words.push_back(narrow(parsed[next]));  // NOLINT(*-pointer-arithmetic): Win32 array
    }
    ::LocalFree(static_cast<HLOCAL>(parsed));
    EXPECT_EQ(words, GetParam().words) << "command line: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Quoting,
    testing::Values(
        QuotingCase{"PlainWords", {"C:\\bin\\ranged-for.exe", "abc", "-v", "--help"}},
        QuotingCase{"ProgramPathWithSpaces", {"C:\\Program Files\\x\\ranged-for.exe", "a"}},
        QuotingCase{"EmptyWords", {"p.exe", "", "x", ""}},
        QuotingCase{"SpacesAndTabs", {"p.exe", "a b", " ", "\t", "a\tb "}},
        QuotingCase{"Quotes", {"p.exe", "\"", "a\"b", "\"\"", "say \"hi\""}},
        QuotingCase{"BackslashesAlone", {"p.exe", "C:\\dir\\", "\\\\server\\share", "a\\\\b"}},
        QuotingCase{"BackslashesBeforeAQuote", {"p.exe", "a\\\"b", "\\\\\"", "x\\\\\\\"y"}},
        QuotingCase{"BackslashesBeforeTheClosingQuote", {"p.exe", "a b\\", "dir with space\\\\"}},
        QuotingCase{"NonAscii", {"p.exe", "\xc3\xbc", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80"}},
        QuotingCase{"ManyWords", std::vector<std::string>(500, "arg")}),
    testing::PrintToStringParamName());

}  // namespace
