// torvi-station as a process for the tests, and its JSON Lines.
#ifndef TORVI_TEST_STATION_RUN_H
#define TORVI_TEST_STATION_RUN_H

#include <sstream>
#include <string>
#include <vector>

#include "JsonObject.h"

// Every line of `out` parsed; a line that is no object leaves an empty
// object with "invalid" set to the line.
inline std::vector<JsonObject> JsonLines(const std::string& out)
{
    std::vector<JsonObject> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        JsonObject object;
        if (!object.Parse(line))
            object.Parse("{\"invalid\":\"\"}");
        objects.push_back(object);
    }
    return objects;
}

// The objects of one event ("result", "try", ...).
inline std::vector<JsonObject> Events(const std::vector<JsonObject>& objects,
                                      const std::string& event)
{
    std::vector<JsonObject> chosen;
    for (const JsonObject& object : objects)
        if (object["event"] == event)
            chosen.push_back(object);
    return chosen;
}

// The result of `device` among `objects`; an empty object when there is none.
inline JsonObject ResultOf(const std::vector<JsonObject>& objects, const std::string& device)
{
    for (const JsonObject& object : objects)
        if (object["event"] == "result" && object["device"] == device)
            return object;
    return JsonObject();
}

// The SHA-256 of a file as sha256sum prints it.
inline std::string Sha256Sum(const std::string& path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    if (pipe) {
        if (fscanf(pipe, "%64s", digest) != 1)
            digest[0] = '\0';
        pclose(pipe);
    }
    return digest;
}

#endif
