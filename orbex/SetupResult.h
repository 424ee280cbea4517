// The wizard's reading of the setup pipe's final word: what the status page shows when a setup
// run ends. Owned by the setup runner, which sets it from the pipe thread.
#pragma once

namespace corvisan {

enum SetupResult : int {
    SETUP_RESULT_NONE = -1,
    SETUP_RESULT_OK = 0,
    SETUP_RESULT_CLAIM_FAILED = 1,
    SETUP_RESULT_LEGACY_CLAIM_FAILED = 2,
    SETUP_RESULT_FAILED = 3,
    // The service closed the pipe without a final word: the run failed.
    SETUP_RESULT_INTERRUPTED = 4,
};

}  // namespace corvisan
