// A strict reader of the one-line JSON objects that torvi-station writes,
// for the tests: strings, whole or decimal numbers and objects inside
// objects (their keys joined with a dot: "usb.vendor"). A string's \udcXX
// escapes give back the byte XX, as the station writes bytes that are not
// UTF-8.
#ifndef TORVI_TEST_JSON_OBJECT_H
#define TORVI_TEST_JSON_OBJECT_H

#include <cstdlib>
#include <map>
#include <string>

// Recursive descent with one cursor, m_At, that the private methods share and move forward. Each
// of them returns false at the first mismatch without going back, and that ends the whole parse.
// Parse() resets the state, so an object can be reused; after a failure the fields read so far
// remain.
class JsonObject {
public:
    // False when `line` is not exactly one object (a line feed may end it).
    bool Parse(const std::string& line)
    {
        m_Text = line;
        m_At = 0;
        m_Fields.clear();
        if (!Object(""))
            return false;
        if (m_At < m_Text.size() && m_Text[m_At] == '\n')
            ++m_At;
        return m_At == m_Text.size();
    }
    bool Has(const std::string& key) const { return m_Fields.count(key) > 0; }
    std::string operator[](const std::string& key) const
    {
        auto field = m_Fields.find(key);
        // A missing key reads as an empty string, and so as 0 in Number(); Has() tells it from a
        // field that is really empty or 0.
        return field == m_Fields.end() ? std::string() : field->second;
    }
    double Number(const std::string& key) const { return atof((*this)[key].c_str()); }

private:
    bool Object(const std::string& prefix)
    {
        if (!Take('{'))
            return false;
        if (Take('}'))
            return true;
        do {
            std::string key;
            if (!String(key) || !Take(':'))
                return false;
            // The key "vendor" inside "usb" is stored as "usb.vendor". The outer key gets no entry
            // of its own, so an empty inner object leaves no trace.
            std::string name = prefix.empty() ? key : prefix + "." + key;
            if (Peek() == '{') {
                if (!Object(name))
                    return false;
                // In a do-while loop this jumps to the condition, so the comma after an inner
                // object is still taken.
                continue;
            }
            std::string value;
            // Anything that does not start with a quote must be a number, so true, null and arrays
            // are refused. Numbers are kept as their text.
            if (Peek() == '"' ? !String(value) : !NumberText(value))
                return false;
            // emplace() does not overwrite, so a repeated key fails the parse.
            if (!m_Fields.emplace(name, value).second)
                return false;
        } while (Take(','));
        return Take('}');
    }
    // Gives '\0' at the end of the text, so callers need no bounds check of their own.
    char Peek() const { return m_At < m_Text.size() ? m_Text[m_At] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++m_At;
        return true;
    }
    bool NumberText(std::string& value)
    {
        size_t start = m_At;
        // Exponents are not taken: "1e5" yields "1", and the "e" then fails in Object().
        while (m_At < m_Text.size() &&
               (isdigit((unsigned char)m_Text[m_At]) || m_Text[m_At] == '.' || m_Text[m_At] == '-'))
            ++m_At;
        value = m_Text.substr(start, m_At - start);
        return !value.empty();
    }
    bool String(std::string& value)
    {
        if (!Take('"'))
            return false;
        while (m_At < m_Text.size()) {
            unsigned char c = (unsigned char)m_Text[m_At++];
            if (c == '"')
                return true;
            // Control characters must come escaped, so a raw line feed inside a string is refused.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                value += char(c);
                continue;
            }
            if (!Escape(value))
                return false;
        }
        return false;
    }
    bool Escape(std::string& value)
    {
        char c = Peek();
        ++m_At;
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        size_t at = simple.find(c);
        if (c != '\0' && at != std::string::npos) {
            // Both strings list the escapes in the same order: "n" is at index 5 in one, the line
            // feed at index 5 in the other.
            value += meant[at];
            return true;
        }
        if (c != 'u' || m_At + 4 > m_Text.size())
            return false;
        unsigned code = unsigned(strtoul(m_Text.substr(m_At, 4).c_str(), nullptr, 16));
        m_At += 4;
        if (code >= 0xDC80 && code <= 0xDCFF)
            value += char(code - 0xDC00);
        else if (code < 0x80)
            value += char(code);
        else
            return false;  // the station escapes nothing else
        return true;
    }

    std::string m_Text;
    size_t m_At = 0;
    std::map<std::string, std::string> m_Fields;
};

#endif
