// The codes of the 32 timeslots received (ПР) and sent (ПЕР), arranged as the monitor arranges
// them (four groups of eight), numbered ОРБИ-7 or АТС and shown BIN or HEX as it does, each cell
// coloured by its channel's R2 state as the timeline colours it; a change in the last seconds
// before the cursor is highlighted and fades.
#pragma once

#include "analysis/LineState.h"
#include "protocol/Protocol.h"

#include <QWidget>

#include <array>
#include <optional>

class TCodesView : public QWidget {
  Q_OBJECT

public:
  explicit TCodesView(QWidget* parent = nullptr);

  struct TCell {
    std::optional<std::uint8_t> Code;          // none before the first reading
    std::optional<Analysis::TLineState> State; // speech timeslots only, where known
    std::optional<std::int64_t> AgeUs;         // since the code last changed, if it did
  };
  // Per direction (index TDirection) and timeslot.
  using TCells = std::array<std::array<TCell, 32>, 2>;

  void SetCells(const TCells& cells, bool linkLost);
  void SetHex(bool hex);
  void SetExchangeNumbering(bool exchange);

  // What a cell shows, for the tests as for the reader.
  QString CellText(TDirection direction, unsigned timeslot) const;
  QColor CellColour(TDirection direction, unsigned timeslot) const;
  QRect CellRect(TDirection direction, unsigned timeslot) const;
  QString NumberText(unsigned timeslot) const;

  // A change stays highlighted this long, fading.
  static constexpr std::int64_t kFadeUs = 3'000'000;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TCells FCells{};
  bool FLinkLost = false;
  bool FHex = false;
  bool FExchange = false;
};
