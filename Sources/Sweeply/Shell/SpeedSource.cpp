#include "Shell/SpeedSource.hpp"

#include "Speed/SpeedTester.hpp"

namespace sweeply {

namespace {

class TesterSource final : public SpeedSource {
  public:
    explicit TesterSource(std::shared_ptr<SpeedTester> tester) : tester_(std::move(tester)) {
        // A new result can change which one is fresh.
        results_ = tester_->observers().observe("results", [this] { observers_.notify("fresh"); });
        budget_ = tester_->observers().observe("budget", [this] { observers_.notify("budget"); });
    }
    ~TesterSource() override {
        tester_->observers().remove(results_);
        tester_->observers().remove(budget_);
    }
    std::optional<SpeedResult> fresh() const override { return tester_->fresh(); }
    SpeedBudget budget() const override { return tester_->budget(); }
    Observers& observers() override { return observers_; }

  private:
    std::shared_ptr<SpeedTester> tester_;
    Observers observers_;
    Observers::Token results_{}, budget_{};
};

} // namespace

std::shared_ptr<SpeedSource> speedSource(std::shared_ptr<SpeedTester> tester) {
    if (!tester) return nullptr;
    return std::make_shared<TesterSource>(std::move(tester));
}

} // namespace sweeply
