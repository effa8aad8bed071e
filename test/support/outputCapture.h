/* outputCapture.h: what the process writes to its standard output and
 * error (the receive thread's lines, interrupt-context messages) while a
 * capture exists.
 *
 * Descriptors 1 and 2 go to a pipe that a thread of the capture drains, so
 * a test can wait for a line as it is written. Whatever was captured is
 * passed on to the real standard output when the capture ends, so that
 * nothing printed meanwhile (a test failure included) is lost.
 */
#ifndef INC_support_outputCapture_H
#define INC_support_outputCapture_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/patience.h"

namespace cantest {

class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    /* Everything written so far. */
    std::string text();
    /* true once the text contains this, false when it does not within
     * the time given */
    bool waitFor(const std::string &part, double seconds = patience);

private:
    void drainLocked();
    void drainLoop();

    int pipe_[2] = {-1, -1};
    int stop_[2] = {-1, -1};      /* wakes the drainer when the capture ends */
    int saved_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable grew_;
    std::string text_;
    std::thread drainer_;
};

}  // namespace cantest

#endif  // INC_support_outputCapture_H
