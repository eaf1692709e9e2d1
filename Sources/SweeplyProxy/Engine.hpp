#pragma once

namespace sweeply::proxy {

// Reads commands from standard input and writes events to standard output until `stop` or the end of
// input; the process's exit status.
int runEngine();

} // namespace sweeply::proxy
