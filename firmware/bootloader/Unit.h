/* Cuts the bytes from the host into the units of the link: connect
   requests, page frames (the end frame among them) and frames cut short.

   The line tells where a unit ends: a host writes each unit in one go, so
   its bytes follow each other without a gap, and then waits for the
   answer. A frame that lost a byte on the way is followed by a quiet line,
   and so is a connect request.

   Phases:
   - Listening: nothing answered yet. "Flash" anywhere in the bytes is a
     connect request; every other byte is dropped.
   - Answered: "TORVI" went out, no frame came yet. The host has usually
     sent one more "Flash" before it read the answer, and writes its first
     frame right behind it: a unit that starts with "Flash" and goes on is
     taken as that request, which needs no answer, and the frame behind it.
     That one more "Flash" may also come alone: it needs no answer either,
     since the host pauses as long after its last request as between two.
     A second "Flash" alone is a host that did not get the answer and asks
     again: it is answered.
   - Transfer: a frame came. Every 67 bytes in a row are a frame. A frame
     takes the rest of its burst with it: bytes after it, until the line is
     quiet, are dropped, so that one burst gets one answer.

   In the Answered and Transfer phases a unit that the quiet line ends
   before it is whole is a frame cut short, except a "Flash" alone: the
   host starts over. */
#ifndef TORVI_BOOT_UNIT_H
#define TORVI_BOOT_UNIT_H

#include <stdbool.h>
#include <stdint.h>

#include "Line.h"

/* A unit ends when no byte came for this long, almost five characters at
   2400 baud; a host sends nothing for a second or more after a unit. */
#define END_OF_UNIT TICKS(20)

enum UnitKind {
    UNIT_NONE,      /* nothing complete yet */
    UNIT_CONNECT,   /* a connect request */
    UNIT_FRAME,     /* 67 bytes: UnitFrame() */
    UNIT_CUT_SHORT, /* a frame that the quiet line ended early */
};

/* Back to the Listening phase, with nothing kept. */
void UnitListen(void);
/* The connect request was answered: the Answered phase. */
void UnitAnswered(void);
bool UnitListening(void);

/* Takes the next byte from the host. */
enum UnitKind UnitTake(uint8_t byte);
/* Tells how long (in clock ticks) the line has been quiet. */
enum UnitKind UnitQuiet(uint16_t quiet);
/* The frame that UnitTake reported; valid until the next UnitTake. */
const uint8_t* UnitFrame(void);

#endif
