// The view callbacks take char* for their texts, as every front end
// implements them; the flasher's fixed texts are constants that no view
// writes to.
#ifndef TORVI_VIEW_TEXT_H
#define TORVI_VIEW_TEXT_H

inline char* ViewText(const char* text)
{
    return const_cast<char*>(text);
}

#endif
