#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "Browser/BrowserReader.hpp"

namespace sweeply {

// Lets one close script run at a time, however many close actions a run starts at once: a browser asked to
// close several tabs in parallel could close the wrong ones or ask the user twice.
class TabCloser {
  public:
    static TabCloser& shared();

    // The script's trimmed reply, or absent; waits while another close script runs.
    std::optional<std::string> run(const std::string& script,
                                   const BrowserReader::Runner& runner = BrowserReader::runTool);

    static constexpr double timeout = 5;

  private:
    std::mutex lock_;
};

} // namespace sweeply
