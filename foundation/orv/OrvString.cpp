/*
 * Tests, joins, splits and copies byte strings and checks JSON nesting; each function works on its
 * arguments alone, with no shared state. Join and Split are not exact inverses: splitting ",x" at
 * "," gives "" and "x", which Join turns into "x".
 */
#include "foundation/orv/OrvString.h"

#include <cstdlib>
#include <cstring>

bool OrvString_StartsWith(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool OrvString_EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test has to come first: the unsigned subtraction below would wrap for a suffix
    // longer than the text.
    return !suffix.empty() && suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string OrvString_Join(const std::vector<std::string>& list, const std::string& separator)
{
    std::string result;
    for (const std::string& text : list) {
        if (!result.empty())
            result += separator;
        result += text;
    }
    return result;
}

std::vector<std::string> OrvString_Split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> fields;
    if (separator.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t position = 0;
    for (;;) {
        const size_t found = text.find(separator, position);
        if (found == std::string::npos)
            break;
        fields.push_back(text.substr(position, found - position));
        position = found + separator.size();
    }
    // position may equal the text's size here, where substr gives an empty string: "a," yields "a"
    // and then "".
    fields.push_back(text.substr(position));
    return fields;
}

char* OrvString_Duplicate(const char* text, size_t maxLength)
{
    if (!text)
        return nullptr;
    return strndup(text, maxLength);
}

void OrvString_SafeConcat(char* buffer, size_t bufferSize, const char* text)
{
    if (!buffer || !text || bufferSize == 0)
        return;
    const size_t length = strnlen(buffer, bufferSize);
    if (length == bufferSize) {
        buffer[bufferSize - 1] = '\0';
        return;
    }
    // One byte stays reserved for the terminator: with 8 bytes holding "abcde", 8 - 1 - 5 leaves
    // room for 2, so "xyz" gives "abcdexy".
    const size_t added = strnlen(text, bufferSize - 1 - length);
    memmove(buffer + length, text, added);
    buffer[length + added] = '\0';
}

bool OrvString_JsonNestsDeeperThan(const char* text, size_t length, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            // Skipping a whole pair also handles an escaped backslash: the quote after it still
            // ends the string.
            if (c == '\\')
                ++i; // the escaped character
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}
