// Download of one compensation table to the synthesiser and its verification
// there, driven by the library's completion events.
#pragma once

#include "common/log_sink.h"
#include "synth/transfer_control.h"

#include <vexalib/vexalib.h>

#include <optional>

struct DownloadVerifyResult {
    bool ok = false;
    double download_seconds = 0.0;
    double verify_seconds = 0.0;
    std::optional<int> verify_error_code; // only after a failed verification that reported one
};

// Downloads `table`, verifies it and returns the outcome; each of the two
// waits gets the full `timeout_s`. Every step goes to `log` (nothing when
// empty). A time-out (WaitTimeout), a failure to build the download object or
// of StartDownload / StartVerify / the logger is thrown to the caller; every
// subscription made is undone first. With a `control`, each phase is entered
// through it and its cancel() ends the call with WaitCancelled, again after
// unsubscription.
DownloadVerifyResult download_and_verify_compensation(const vexa::VexaSystem& system,
                                                      const vexa::CompensationTable& table,
                                                      double timeout_s = 120.0, const LogSink& log = {},
                                                      std::optional<vexa::RFChannel> channel = std::nullopt,
                                                      TransferControl* control = nullptr);
