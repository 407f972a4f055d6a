/*
 * Turns one day's rows into a JSON summary in a single pass over the table. Each row raises a
 * counter of its station and, where its start has a local hour, one of that hour; failed rows are
 * also gathered by code, and unfinished ones are copied whole. The collected totals are then
 * written out. The pass needs the rows in order of start, because that order alone decides which
 * failure reasons are the latest.
 */
#include "line/DaySummary.h"

#include <algorithm>
#include <map>

namespace {

const char* const OUTCOMES[] = {"flashed", "failed", "cancelled", "unfinished"};

// Every outcome starts at 0, so Count finds its key and an outcome that never occurred still shows
// up as a number.
Json NoOutcomes()
{
    Json counts = Json::object();
    for (const char* outcome : OUTCOMES)
        counts[outcome] = 0;
    return counts;
}

// An outcome outside OUTCOMES is dropped, not added as a new key; its row still makes the station
// appear in the summary.
void Count(Json& counts, const std::string& outcome)
{
    if (counts.contains(outcome))
        counts[outcome] = counts[outcome].get<long long>() + 1;
}

// The flashed share of the boards that ended flashed or failed; null
// before the first of them. Cancelled and unfinished boards are no
// board's fault, and not counted.
Json Yield(const Json& counts)
{
    long long flashed = counts["flashed"], failed = counts["failed"];
    if (flashed + failed == 0)
        return nullptr;
    // 9 flashed and 1 failed give 0.9; without the casts the integer division would give 0.
    return double(flashed) / double(flashed + failed);
}

struct CFailures {
    long long count = 0;
    std::vector<Json> latest;
};

}  // namespace

Json DaySummary(const CLocalDay& day, const CRunTable& table)
{
    size_t stationColumn = table.Column("station"), outcomeColumn = table.Column("outcome"),
           codeColumn = table.Column("code"), startedColumn = table.Column("started");
    std::map<std::string, Json> stations;
    std::map<std::string, CFailures> failures;
    std::vector<Json> hours(24, NoOutcomes());
    Json unfinished = Json::array();
    long long lastId = 0;
    Json records = RecordsJson(table);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const SqlRow& row = table.rows[i];
        // A row with an empty station is counted under its host.
        const std::string& station =
            row[stationColumn].empty() ? row[table.Column("host")] : row[stationColumn];
        const std::string& outcome = row[outcomeColumn];
        if (!stations.count(station))
            stations[station] = NoOutcomes();
        Count(stations[station], outcome);
        int hour = LocalHour(row[startedColumn]);
        if (hour >= 0)
            Count(hours[hour], outcome);
        const Json& record = records[i];
        // The highest id is not always in the last row, since rows are ordered by start. It stays
        // 0 for an empty day.
        lastId = std::max(lastId, record["id"].is_number() ? record["id"].get<long long>() : 0);
        if (outcome == "unfinished")
            unfinished.push_back(record);
        if (outcome != "failed")
            continue;
        CFailures& failed = failures[row[codeColumn]];
        ++failed.count;
        // Rows come oldest first, so each new failure goes to the front and the oldest drops off
        // the back: failures a, b, c, d leave d, c, b. The count still says 4.
        failed.latest.insert(failed.latest.begin(),
                             Json {{"reason", record["reason"]},
                                   {"device", record["device"]},
                                   {"station", station},
                                   {"serial", record["serial"]},
                                   {"started", record["started"]},
                                   {"started_local", record["started_local"]}});
        if (failed.latest.size() > LATEST_REASONS)
            failed.latest.pop_back();
    }

    Json summary = Json::object();
    summary["day"] = DayText(day);
    summary["zone"] = ZoneOf(day);
    CDayBounds bounds = BoundsOf(day);
    summary["from"] = bounds.from;
    summary["to"] = bounds.to;
    summary["records"] = table.rows.size();
    summary["last_id"] = lastId;
    summary["stations"] = Json::array();
    for (auto& [name, counts] : stations) {
        Json station = Json {{"station", name}};
        station.update(counts);
        station["yield"] = Yield(counts);
        summary["stations"].push_back(station);
    }
    // The map yields codes in sorted order, and the stable sort keeps that order among codes with
    // equal counts.
    std::vector<std::pair<std::string, CFailures>> byCount(failures.begin(), failures.end());
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    summary["failures"] = Json::array();
    for (auto& [code, failed] : byCount)
        summary["failures"].push_back(
            Json {{"code", code}, {"count", failed.count}, {"latest", failed.latest}});
    summary["hours"] = Json::array();
    for (int hour = 0; hour < 24; ++hour) {
        Json entry = Json {{"hour", hour}};
        entry.update(hours[hour]);
        summary["hours"].push_back(entry);
    }
    summary["unfinished"] = unfinished;
    return summary;
}
