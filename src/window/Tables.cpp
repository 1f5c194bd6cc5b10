#include "window/Tables.h"

#include "time/Time.h"
#include "trace/Output.h"

#include <QBrush>
#include <QCoreApplication>

namespace {

QString Ms(const std::optional<std::int64_t>& us)
{
  if (!us)
    return QString();
  return QString::fromStdString(Analysis::FormatDelay(*us, Trace::kPollCycleUs));
}

// With its date: a day-long recording holds every time of day twice.
QString DateTimeText(std::int64_t unixUs)
{
  return QString::fromStdString(Time::LocalDate(unixUs) + ' ' + Time::LocalClock(unixUs));
}

} // namespace

QString DirectionText(Analysis::TCallDirection direction)
{
  switch (direction) {
  case Analysis::TCallDirection::Incoming: return QCoreApplication::translate("Tables", "входящий");
  case Analysis::TCallDirection::Outgoing:
    return QCoreApplication::translate("Tables", "исходящий");
  case Analysis::TCallDirection::Both: return QCoreApplication::translate("Tables", "встречный");
  }
  return QString();
}

QString OutcomeText(Analysis::TOutcome outcome)
{
  switch (outcome) {
  case Analysis::TOutcome::Answered: return QCoreApplication::translate("Tables", "отвечен");
  case Analysis::TOutcome::Unanswered: return QCoreApplication::translate("Tables", "без ответа");
  case Analysis::TOutcome::Failed: return QCoreApplication::translate("Tables", "неудачный");
  case Analysis::TOutcome::Blocked: return QCoreApplication::translate("Tables", "блокировка");
  case Analysis::TOutcome::InProgress: return QCoreApplication::translate("Tables", "идёт");
  }
  return QString();
}

QString ChannelText(unsigned timeslot)
{
  const auto channel = ChannelOfTimeslot(timeslot);
  return QStringLiteral("%1 (%2)")
      .arg(channel ? QString::number(*channel) : QStringLiteral("–"))
      .arg(QStringLiteral("%1").arg(timeslot, 2, 16, QLatin1Char('0')).toUpper());
}

void TCallsModel::SetHistory(std::shared_ptr<const History::THistory> history)
{
  FHistory = std::move(history);
  Select();
}

void TCallsModel::SetFilter(const History::TCallFilter& filter)
{
  FFilter = filter;
  Select();
}

void TCallsModel::Select()
{
  beginResetModel();
  FRows = FHistory ? History::SelectCalls(*FHistory, FFilter, FColumn, FDescending)
                   : std::vector<std::size_t>{};
  endResetModel();
}

void TCallsModel::sort(int column, Qt::SortOrder order)
{
  if (column < 0 || column >= History::kCallColumns)
    return;
  FColumn = static_cast<History::TCallColumn>(column);
  FDescending = order == Qt::DescendingOrder;
  Select();
}

int TCallsModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TCallsModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : History::kCallColumns;
}

QVariant TCallsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  switch (static_cast<History::TCallColumn>(section)) {
  case History::TCallColumn::Number: return QCoreApplication::translate("Tables", "№");
  case History::TCallColumn::Channel: return QCoreApplication::translate("Tables", "Канал (ТС)");
  case History::TCallColumn::Direction: return QCoreApplication::translate("Tables", "Направление");
  case History::TCallColumn::Start: return QCoreApplication::translate("Tables", "Начало");
  case History::TCallColumn::Acknowledge:
    return QCoreApplication::translate("Tables", "Подтв., мс");
  case History::TCallColumn::Answer: return QCoreApplication::translate("Tables", "Ответ, мс");
  case History::TCallColumn::Conversation:
    return QCoreApplication::translate("Tables", "Разговор, мс");
  case History::TCallColumn::ClearedBy: return QCoreApplication::translate("Tables", "Разъединил");
  case History::TCallColumn::Outcome: return QCoreApplication::translate("Tables", "Исход");
  case History::TCallColumn::Anomalies: return QCoreApplication::translate("Tables", "Аномалии");
  }
  return {};
}

QVariant TCallsModel::data(const QModelIndex& index, int role) const
{
  if (!FHistory || !index.isValid() || index.row() >= rowCount())
    return {};
  const History::TCall& call = FHistory->Calls[FRows[static_cast<std::size_t>(index.row())]];
  const Analysis::TCallRecord& record = call.Record;
  if (role == Qt::ForegroundRole && !record.Anomalies.empty())
    return QBrush(QColor(0xB0, 0x30, 0x00));
  if (role != Qt::DisplayRole)
    return {};
  switch (static_cast<History::TCallColumn>(index.column())) {
  case History::TCallColumn::Number: return record.Id ? QVariant(record.Id) : QVariant();
  case History::TCallColumn::Channel: return ChannelText(record.Timeslot);
  case History::TCallColumn::Direction: return DirectionText(record.Direction);
  case History::TCallColumn::Start: return DateTimeText(call.SessionStartUnixUs + record.StartUs);
  case History::TCallColumn::Acknowledge: return Ms(record.AcknowledgeUs);
  case History::TCallColumn::Answer: return Ms(record.AnswerUs);
  case History::TCallColumn::Conversation: return Ms(record.ConversationUs);
  case History::TCallColumn::ClearedBy:
    switch (record.ClearedBy) {
    case Analysis::TClearedBy::Calling: return QCoreApplication::translate("Tables", "вызывающий");
    case Analysis::TClearedBy::Called: return QCoreApplication::translate("Tables", "вызываемый");
    case Analysis::TClearedBy::None:
      return record.EndUs ? QString() : QCoreApplication::translate("Tables", "идёт");
    }
    return {};
  case History::TCallColumn::Outcome: return OutcomeText(record.Outcome);
  case History::TCallColumn::Anomalies: {
    QStringList names;
    for (const Analysis::TAnomaly anomaly : record.Anomalies)
      names << QString::fromLatin1(Analysis::AnomalyName(anomaly).data(),
                                   static_cast<qsizetype>(Analysis::AnomalyName(anomaly).size()));
    return names.join(QStringLiteral(", "));
  }
  }
  return {};
}

void TEventsModel::SetHistory(std::shared_ptr<const History::THistory> history)
{
  FHistory = std::move(history);
  SetFilter(FFilter);
}

void TEventsModel::SetFilter(const History::TEventFilter& filter)
{
  beginResetModel();
  FFilter = filter;
  FRows = FHistory ? History::SelectEvents(*FHistory, FFilter) : std::vector<std::size_t>{};
  endResetModel();
}

int TEventsModel::RowAt(std::int64_t atUs) const
{
  if (!FHistory || FRows.empty())
    return -1;
  const auto at = std::partition_point(FRows.begin(), FRows.end(), [&](std::size_t row) {
    return FHistory->Events[row].AtUs < atUs;
  });
  return static_cast<int>(
      std::min<std::ptrdiff_t>(at - FRows.begin(), static_cast<std::ptrdiff_t>(FRows.size()) - 1));
}

int TEventsModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TEventsModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : 7;
}

QVariant TEventsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  switch (section) {
  case 0: return QCoreApplication::translate("Tables", "Время");
  case 1: return QCoreApplication::translate("Tables", "Событие");
  case 2: return QCoreApplication::translate("Tables", "Направление");
  case 3: return QCoreApplication::translate("Tables", "Канал (ТС)");
  case 4: return QCoreApplication::translate("Tables", "Было");
  case 5: return QCoreApplication::translate("Tables", "Стало");
  case 6: return QCoreApplication::translate("Tables", "Подробности");
  }
  return {};
}

QVariant TEventsModel::data(const QModelIndex& index, int role) const
{
  if (!FHistory || !index.isValid() || index.row() >= rowCount())
    return {};
  const History::TEvent& event = FHistory->Events[FRows[static_cast<std::size_t>(index.row())]];
  const History::TEventGroup group = History::GroupOf(event.Kind);
  if (role == Qt::ForegroundRole) {
    if (group == History::TEventGroup::Anomalies)
      return QBrush(QColor(0xB0, 0x30, 0x00));
    if (group == History::TEventGroup::Link)
      return QBrush(QColor(0x00, 0x50, 0xA0));
    return {};
  }
  if (role != Qt::DisplayRole)
    return {};
  const Trace::TLogEvent log = FHistory->Log(event);
  const auto latin = [](std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  };
  switch (index.column()) {
  case 0: return QString::fromStdString(Trace::TimeOfDay(log.UnixUs));
  case 1: return latin(Trace::EventName(log.Kind));
  case 2:
    return log.HasTimeslot() ? (log.Direction == TDirection::Receive
                                    ? QCoreApplication::translate("Tables", "приём")
                                    : QCoreApplication::translate("Tables", "передача"))
                             : QString();
  case 3: return log.HasTimeslot() ? ChannelText(log.Timeslot) : QString();
  case 4: return log.Old ? QString::fromStdString(Analysis::CodeBits(*log.Old)) : QString();
  case 5:
    return log.HasTimeslot() ? QString::fromStdString(Analysis::CodeBits(log.New)) : QString();
  case 6: return QString::fromStdString(log.Detail);
  }
  return {};
}
