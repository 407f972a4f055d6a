#include "store/StoreSecrets.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Span = std::pair<size_t, size_t>;

// The password of each URL's user information: after "://", up to the
// first '@' before any '/' (libpq reads it so), from the first ':' on.
void UrlPasswords(const std::string& text, std::vector<Span>& spans)
{
    for (size_t scheme = text.find("://"); scheme != std::string::npos;
         scheme = text.find("://", scheme + 3)) {
        size_t start = scheme + 3;
        size_t at = text.find_first_of("@/", start);
        if (at == std::string::npos || text[at] != '@')
            continue;
        size_t colon = text.find(':', start);
        if (colon < at)
            spans.push_back({colon + 1, at});
    }
}

bool WordBoundary(const std::string& text, size_t at)
{
    if (at == 0)
        return true;
    char before = text[at - 1];
    return before == '?' || before == '&' || before == ' ' || before == '\t' || before == '"' ||
           before == '\'';
}

// The value of each password= setting: quoted ('...' with \' inside), or up
// to the next '&', blank or quote.
void SettingPasswords(const std::string& text, std::vector<Span>& spans)
{
    const char key[] = "password";
    const size_t keyLength = sizeof key - 1;
    for (size_t at = 0; at + keyLength < text.size(); ++at) {
        if (strncasecmp(text.c_str() + at, key, keyLength) != 0 || !WordBoundary(text, at))
            continue;
        size_t value = at + keyLength;
        while (value < text.size() && text[value] == ' ')
            ++value;
        if (value >= text.size() || text[value] != '=')
            continue;
        ++value;
        while (value < text.size() && text[value] == ' ')
            ++value;
        size_t end = value;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end)
                if (text[end] == '\\' && end + 1 < text.size())
                    ++end;
            end = end < text.size() ? end + 1 : end;
        } else {
            while (end < text.size() && !strchr("& \t\"'", text[end]))
                ++end;
        }
        if (end > value)
            spans.push_back({value, end});
        at = end > at ? end - 1 : at;
    }
}

// Where the passwords of `text` are, in order, none inside another.
std::vector<Span> Secrets(const std::string& text)
{
    std::vector<Span> spans;
    UrlPasswords(text, spans);
    SettingPasswords(text, spans);
    std::vector<Span> merged;
    std::sort(spans.begin(), spans.end());
    for (const Span& span : spans) {
        if (!merged.empty() && span.first < merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    return merged;
}

}  // namespace

std::string WithoutSecrets(const std::string& text)
{
    std::string shown;
    size_t from = 0;
    for (const Span& span : Secrets(text)) {
        shown.append(text, from, span.first - from);
        shown += "***";
        from = span.second;
    }
    shown.append(text, from, std::string::npos);
    return shown;
}

void MaskSecrets(char* text)
{
    for (const Span& span : Secrets(text))
        memset(text + span.first, '*', span.second - span.first);
}
