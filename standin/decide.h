// `kelvo-standin decide`: the client side of the stand-in, for a person or a
// test. It records a user's decision on a surfaced card, as a person clicking
// in the app would, by sending one record_response request to a running
// stand-in; kelvo_surface_responses then returns the decision.
#ifndef KELVO_STANDIN_DECIDE_H
#define KELVO_STANDIN_DECIDE_H

namespace kelvo::standin {

/// Runs `decide` with its arguments (those after the word "decide"): prints
/// the answer line, and returns the exit status: 0 when the answer is a
/// success, 1 otherwise or when no answer came, kUsageError for a command line
/// it does not take.
int decide(int argc, char** argv);

}  // namespace kelvo::standin

#endif
