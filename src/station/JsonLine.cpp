/*
 * Appends keys and values straight into m_Text, with m_First deciding whether a comma goes before
 * the next key. No append takes m_Length past SIZE - 3, so Finish can close the line without a
 * check; it must be the last call.
 */
#include "station/JsonLine.h"

#include <cstdio>
#include <cstring>

#include "station/SafeText.h"

CJsonLine::CJsonLine()
{
    m_Text[0] = '\0';
    Raw("{");
}

// Appends whole or not at all; room for "}\n" stays.
void CJsonLine::Raw(const char* text)
{
    size_t count = strlen(text);
    // The 3 are "}\n" and the NUL: at length 32760 a piece of 5 still fits, one of 6 is left out.
    if (m_Length + count + 3 > SIZE)
        return;
    memcpy(m_Text + m_Length, text, count + 1);
    m_Length += count;
}

void CJsonLine::Key(const char* key)
{
    if (!m_First)
        Raw(",");
    m_First = false;
    m_Length += WriteJsonString(m_Text + m_Length, SIZE - 3 - m_Length, key);
    Raw(":");
}

void CJsonLine::Text(const char* key, const char* value)
{
    Key(key);
    m_Length += WriteJsonString(m_Text + m_Length, SIZE - 3 - m_Length, value);
}

void CJsonLine::Number(const char* key, unsigned long long value)
{
    char number[32];
    snprintf(number, sizeof number, "%llu", value);
    Key(key);
    Raw(number);
}

void CJsonLine::Seconds(const char* key, double value)
{
    char number[48];
    snprintf(number, sizeof number, "%.3f", value < 0 ? 0.0 : value);
    Key(key);
    Raw(number);
}

void CJsonLine::BeginObject(const char* key)
{
    Key(key);
    Raw("{");
    // The first key inside gets no comma; EndObject clears this for the key after the object.
    m_First = true;
}

void CJsonLine::EndObject()
{
    Raw("}");
    m_First = false;
}

const char* CJsonLine::Finish()
{
    // Room for these two was kept by every append.
    memcpy(m_Text + m_Length, "}\n", 3);
    m_Length += 2;
    return m_Text;
}
