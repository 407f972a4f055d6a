/* The receiver's units: the phases and their rules are in Unit.h. */
#include "Unit.h"

#include <avr/pgmspace.h>

#include "Link.h"

enum Phase { LISTENING, ANSWERED, TRANSFER };

/* s_size once the burst's frame was taken: the rest of the burst is
   dropped until the line is quiet. */
#define FRAME_TAKEN 0xFF

static const char CONNECT_REQUEST_TEXT[] PROGMEM = CONNECT_REQUEST;

static enum Phase s_phase;
static uint8_t s_bytes[FRAME_SIZE];
static uint8_t s_size;
/* How many letters of "Flash" the latest bytes match. "Flash" needs no
   table of partial matches: its first letter occurs in it only once, so a
   mismatch starts over at that letter or before it. */
static uint8_t s_matched;
/* In the Answered phase: a "Flash" alone came and was let go unanswered. */
static bool s_requestLetGo;

static void Forget(void)
{
    s_size = 0;
    s_matched = 0;
}

void UnitListen(void)
{
    Forget();
    s_phase = LISTENING;
}

void UnitAnswered(void)
{
    Forget();
    s_phase = ANSWERED;
    s_requestLetGo = false;
}

bool UnitListening(void)
{
    return s_phase == LISTENING;
}

static void Match(uint8_t byte)
{
    if (s_matched == CONNECT_REQUEST_SIZE)
        s_matched = 0;
    if (byte == pgm_read_byte(&CONNECT_REQUEST_TEXT[s_matched]))
        ++s_matched;
    else
        s_matched = byte == (uint8_t)CONNECT_REQUEST[0];
}

/* The unit so far is "Flash" and nothing else. */
static bool IsRequest(void)
{
    return s_size == CONNECT_REQUEST_SIZE && s_matched == CONNECT_REQUEST_SIZE;
}

enum UnitKind UnitTake(uint8_t byte)
{
    if (s_phase == LISTENING) {
        Match(byte);
        return s_matched == CONNECT_REQUEST_SIZE ? UNIT_CONNECT : UNIT_NONE;
    }
    if (s_size == FRAME_TAKEN)
        return UNIT_NONE;
    if (s_phase == ANSWERED && IsRequest()) {
        /* The request the host sent before it read the answer. (A first
           frame of page 70 whose bytes begin with "lash" is taken for one
           once, and comes again after its "CK".) */
        s_size = 0;
        s_phase = TRANSFER;
    }
    Match(byte);
    s_bytes[s_size++] = byte;
    if (s_size < FRAME_SIZE)
        return UNIT_NONE;
    s_size = FRAME_TAKEN;
    s_phase = TRANSFER;
    return UNIT_FRAME;
}

enum UnitKind UnitQuiet(uint16_t quiet)
{
    if (quiet < END_OF_UNIT)
        return UNIT_NONE;
    enum UnitKind kind = UNIT_NONE;
    if (s_phase != LISTENING && s_size != 0 && s_size != FRAME_TAKEN) {
        kind = UNIT_CUT_SHORT;
        if (IsRequest()) {
            if (s_phase == ANSWERED && !s_requestLetGo) {
                s_requestLetGo = true;
                Forget();
                return UNIT_NONE;
            }
            kind = UNIT_CONNECT;
        }
        s_phase = TRANSFER;
    }
    Forget();
    return kind;
}

const uint8_t* UnitFrame(void)
{
    return s_bytes;
}
