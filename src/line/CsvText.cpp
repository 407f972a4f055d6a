/*
 * Builds CSV text from the inside out: CsvLine sends each field through CsvField, then joins the
 * results with commas.
 */
#include "line/CsvText.h"

namespace {

// What a spreadsheet takes for the start of a formula.
const std::string FORMULA_STARTS = "=+-@\t\r";

}  // namespace

std::string CsvField(const std::string& text)
{
    std::string field = "\"";
    // The mark goes inside the quotes: =1+2 becomes "'=1+2".
    if (!text.empty() && FORMULA_STARTS.find(text[0]) != std::string::npos)
        field += '\'';
    for (char c : text) {
        // A quote within the text is doubled.
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}
