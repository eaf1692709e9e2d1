#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "Capture/HelperCore.hpp"

namespace sweeply {

// The saved-settings file: 0600 in a 0700 folder, both owned by the user the helper runs as. A
// folder of anyone else, or a symbolic link in place of the folder or the file, is refused; a file behind
// a linked folder is reported as a refusal (see load).
class SavedFileStore : public SaveFileStore {
  public:
    SavedFileStore(std::string path, uid_t owner);

    std::optional<std::vector<std::uint8_t>> load() override;
    bool store(const std::vector<std::uint8_t>&) override;
    void remove() override;
    bool exists() override;
    // A hard link beside the file at the first free name of "<file>.bad", "<file>.bad.2" … up to
    // maxKeptCopies: earlier copies stay.
    std::optional<std::string> keepAside() override;
    std::optional<std::string> refusal() const override { return refusal_; }

    // The saved settings are a few hundred bytes; anything this large was not written by the helper.
    static constexpr std::size_t maxSize = 1 << 20;
    static constexpr int maxKeptCopies = 100;

  private:
    std::string path_;
    uid_t owner_ = 0;
    std::optional<std::string> refusal_;
};

} // namespace sweeply
