// The calls and the change log as tables: thin Qt models over the history's selections.
#pragma once

#include "history/Views.h"

#include <QAbstractTableModel>

#include <memory>

class TCallsModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TCallsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // grown: history is the one shown before with calls added (a followed recording, a watched
  // port): the rows shown stay and the new ones are inserted, rather than the table rebuilt.
  void SetHistory(std::shared_ptr<const History::THistory> history, bool grown = false);
  void SetFilter(const History::TCallFilter& filter);
  // The calls shown, by row: indexes into the history's calls.
  const std::vector<std::size_t>& Rows() const { return FRows; }
  const History::THistory* Source() const { return FHistory.get(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

private:
  void Select();
  // Inserts the rows of selection that are not shown; false when a row shown is not in it.
  bool Merge(const std::vector<std::size_t>& selection);

  std::shared_ptr<const History::THistory> FHistory;
  History::TCallFilter FFilter;
  History::TCallColumn FColumn = History::TCallColumn::Start;
  bool FDescending = false;
  std::vector<std::size_t> FRows;
};

class TEventsModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TEventsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // grown: as for the calls; the events added are appended.
  void SetHistory(std::shared_ptr<const History::THistory> history, bool grown = false);
  void SetFilter(const History::TEventFilter& filter);
  const std::vector<std::size_t>& Rows() const { return FRows; }
  // The row of the first event shown at or after atUs (the last row when none is).
  int RowAt(std::int64_t atUs) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::shared_ptr<const History::THistory> FHistory;
  History::TEventFilter FFilter;
  std::vector<std::size_t> FRows;
  std::size_t FSeen = 0; // events of the history looked at
};

// Names of the analysis's words in the window's language.
QString DirectionText(Analysis::TCallDirection direction);
QString OutcomeText(Analysis::TOutcome outcome);
QString ChannelText(unsigned timeslot);
QString StateText(Analysis::TLineState state);
// An identifier of the trace's log or the CSV (an event kind, a state, an anomaly) as the user
// reads it; an unknown one as it is.
QString WordText(std::string_view identifier);
// A message of the port's failure in the window's language; one not known as it is.
QString PortMessageText(const QString& message);
// The detail of a line of the log of that kind in the window's language: the analysis's
// sentences translated, the identifiers in them so shown, devices and measures as they are.
QString DetailText(Trace::TEventKind kind, std::string_view detail);
