// Portable core: splitting a Windows command line into arguments and quoting arguments back
// into one. Pure functions over UTF-16 text; nothing here may include <windows.h>.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

// Splits a command line by the Windows convention: outside double quotes blanks and tabs
// separate arguments; a double quote toggles quoting; 2n backslashes before a quote give n
// backslashes and a quoting quote, 2n+1 give n backslashes and a literal quote; inside quotes
// "" gives one literal quote and ends the quoted part; "" on its own is an empty argument.
// The first element (the program's own name) follows the same rules. The view may hold NULs;
// they are ordinary characters.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);

// Appends `arg` quoted so that splitCommandLine gives it back unchanged. Arguments without a
// blank, tab or double quote (and not empty) are appended as they are.
void appendQuotedArgument(std::u16string& out, std::u16string_view arg);

// Quotes each element and joins them with single blanks.
std::u16string composeCommandLine(std::span<const std::u16string_view> elements);

}  // namespace zor
