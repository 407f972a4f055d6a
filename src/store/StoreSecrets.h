// A store's location may carry its password: the user information of a
// URL (postgresql://user:PASSWORD@host/db) or a password=PASSWORD setting,
// in its query or in libpq's keyword=value form. libpq quotes the location
// back in its messages. Whatever shows a location or a text of libpq shows
// it without them.
#ifndef TORVI_STORE_STORE_SECRETS_H
#define TORVI_STORE_STORE_SECRETS_H

#include <string>

// `text` with each password in it replaced by "***".
std::string WithoutSecrets(const std::string& text);

// Overwrites each password in `text` with '*' bytes, in place: for the
// program's own arguments, which other users may read in /proc.
void MaskSecrets(char* text);

#endif
