// Where the lower layers write console lines: a callable taking one message,
// or empty when nothing is to be logged.
#pragma once

#include <QString>
#include <functional>

using LogSink = std::function<void(const QString&)>;
