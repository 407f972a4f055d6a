// One JSON object on one line, built in a fixed buffer: strings escaped as
// SafeText says, so that the line stays one valid object whatever the names.
#ifndef TORVI_STATION_JSON_LINE_H
#define TORVI_STATION_JSON_LINE_H

#include <cstddef>

class CJsonLine {
public:
    // Room for the largest record: every text field whole at its largest
    // growth (SAFE_TEXT_GROWTH).
    static constexpr size_t SIZE = 32768;

    CJsonLine();
    void Text(const char* key, const char* value);
    void Number(const char* key, unsigned long long value);
    // Seconds with three decimals.
    void Seconds(const char* key, double value);
    void BeginObject(const char* key);
    void EndObject();
    // Closes the object and ends the line; the text holds "}\n" at its end.
    const char* Finish();
    size_t Length() const { return m_Length; }

private:
    void Key(const char* key);
    void Raw(const char* text);

    char m_Text[SIZE];
    size_t m_Length = 0;
    bool m_First = true;
};

#endif
