// `kelvo-standin check`: whether Kelvo is reached the way kelvo-mcp reaches
// it, and if not, why. It takes the socket path that kelvo-mcp would take
// here and goes the bridge's own way, with the bridge's own functions: the
// folders from the root down, the socket and its listener, the listener's
// user, the token file, and one read-only exchange (list_projects). One line
// per step, each with its verdict and, where it fails, what to do; or the
// same steps as one JSON object. It sends nothing that changes the app's
// data, never prints the token, and sends the token only once the listener
// has passed the check.
#ifndef KELVO_STANDIN_CHECK_H
#define KELVO_STANDIN_CHECK_H

namespace kelvo::standin {

/// Runs `check` with its arguments (those after the word "check"): 0 when
/// the app answered as kelvo-mcp needs, 1 otherwise, kUsageError for a
/// command line it does not take.
int check(int argc, char** argv);

}  // namespace kelvo::standin

#endif
