#pragma once
// A small capsule label in one of three tones, optionally led by a symbol.
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "Kit/Theme.hpp"

namespace sweeply {

class Chip : public QWidget {
  public:
    Chip(QString text, Tone tone, std::optional<std::string> symbol = std::nullopt, QWidget* parent = nullptr);
    QString text() const { return text_; }
    Tone tone() const { return tone_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool hasSymbol() const;
    QString text_;
    Tone tone_;
    std::optional<std::string> symbol_;
};

} // namespace sweeply
