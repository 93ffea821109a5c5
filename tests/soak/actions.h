// The operator's moves. Each is one function that works the tool as a hand
// would and returns the Effect it may have had; the invariants (invariants.h)
// then check everything else held. To add a move: write
//     Effect my_move(Operator& op, const Before& before);
// in actions.cpp and give it a row in the table there (name, weight per mille,
// function), taking its weight from other rows so the session keeps its
// balance. A move that edits points, ends in a box or must write a console
// line says so in its Effect.
#pragma once

#include "soak/session.h"

struct Action {
    const char* name;
    int weight; // per mille of the draws
    Effect (*perform)(Operator& op, const Before& before);
};

// The move the afternoon begins with: generating a starting LUT.
const Action& generation();
// A move drawn by weight.
const Action& pick_action(Dice& dice);
