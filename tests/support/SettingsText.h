// The settings file TorviFl.ini as the flasher writes it: the HEX file, the
// port, and the three timings with their comments.
#ifndef TORVI_TEST_SETTINGS_TEXT_H
#define TORVI_TEST_SETTINGS_TEXT_H

#include <string>

inline std::string SettingsText(const std::string& hex, const std::string& port, int connect,
                                int reply, int tries)
{
    return hex + "\n" + port + "\n" + std::to_string(connect) + " \t\t#Timeout Connect\n" +
           std::to_string(reply) + " \t\t#Timeout Flash ('t')\n" + std::to_string(tries) +
           " \t\t#MaxTry for flashing\n";
}

#endif
