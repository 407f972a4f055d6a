#include "line/RunRecords.h"

#include <cstdlib>

#include "line/CsvText.h"

namespace {

Json Value(const CRunTable& table, const SqlRow& row, size_t column)
{
    if (!table.present[column])
        return nullptr;
    const std::string& text = row[column];
    if (!RUN_COLUMNS[column].number)
        return text;
    if (text.empty())
        return nullptr;
    return strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::string JsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json RecordsJson(const CRunTable& table)
{
    Json records = Json::array();
    size_t started = table.Column("started");
    for (const SqlRow& row : table.rows) {
        Json record = Json::object();
        for (size_t column = 0; column < RUN_COLUMNS.size(); ++column) {
            record[RUN_COLUMNS[column].name] = Value(table, row, column);
            if (column == started)
                record["started_local"] = LocalText(row[column]);
        }
        records.push_back(record);
    }
    return records;
}

std::string RecordsCsv(const CRunTable& table)
{
    std::vector<std::string> names;
    size_t started = table.Column("started");
    for (size_t column = 0; column < RUN_COLUMNS.size(); ++column) {
        names.push_back(RUN_COLUMNS[column].name);
        if (column == started)
            names.push_back("started_local");
    }
    std::string csv = CsvLine(names);
    for (const SqlRow& row : table.rows) {
        std::vector<std::string> fields;
        for (size_t column = 0; column < RUN_COLUMNS.size(); ++column) {
            fields.push_back(table.present[column] ? row[column] : "");
            if (column == started)
                fields.push_back(LocalText(row[column]));
        }
        csv += CsvLine(fields);
    }
    return csv;
}
