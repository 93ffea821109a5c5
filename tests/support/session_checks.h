// Random sessions and bit-exact comparison of sessions, for the session tests, the soak and the
// benchmarks.
#pragma once

#include "session/session_data.h"

class QRandomGenerator;

// A valid session: every number drawn over its whole range (all 64 bits of a double where the
// range allows, so subnormals and huge values come up), a random note, a random known model.
// `points` < 0 draws the count too (0 to 300).
session::SessionData random_session(QRandomGenerator& rng, int points = -1);

using session::same_points;
using session::same_session;
