#pragma once

#include <QString>

// What every fuzz target needs around its own checks.
namespace FuzzSupport {

// Thousands of inputs a second each log their complaints about the input: that output would bury
// libFuzzer's own. Only fatal messages pass, unless PAGORA_FUZZ_LOG=1 (when replaying one input).
void quietLogUnlessAsked();

// A rule the target holds the code to: broken, it names the rule and stops, which libFuzzer
// reports as a finding.
void check(bool rule, const char* what, const QString& detail = QString());

// The folder to work in: PAGORA_FUZZ_DIR when set (the check sets one named alike in every run, for
// the names a target compares steer libFuzzer's mutations), else a new temporary one under `base`.
QString workFolder(const QString& base, const char* pattern);

}  // namespace FuzzSupport
