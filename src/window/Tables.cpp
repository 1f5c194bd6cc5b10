#include "window/Tables.h"

#include "time/Time.h"
#include "trace/Output.h"

#include <QBrush>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cctype>
#include <optional>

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

// The words that the trace writes as identifiers (event kinds, states, anomalies), as the window
// shows them.
const std::pair<std::string_view, const char*> kWords[] = {
    {"session", QT_TRANSLATE_NOOP("Words", "сеанс")},
    {"initial", QT_TRANSLATE_NOOP("Words", "начальный код")},
    {"code", QT_TRANSLATE_NOOP("Words", "код")},
    {"alignment-lost", QT_TRANSLATE_NOOP("Words", "потеря цикловой синхронизации")},
    {"alignment-regained", QT_TRANSLATE_NOOP("Words", "синхронизация восстановлена")},
    {"alarm-on", QT_TRANSLATE_NOOP("Words", "авария сверхцикла")},
    {"alarm-off", QT_TRANSLATE_NOOP("Words", "авария снята")},
    {"link-lost", QT_TRANSLATE_NOOP("Words", "потеря связи")},
    {"link-regained", QT_TRANSLATE_NOOP("Words", "связь восстановлена")},
    {"port-failed", QT_TRANSLATE_NOOP("Words", "отказ порта")},
    {"discarded", QT_TRANSLATE_NOOP("Words", "отброшено")},
    {"unit-fault", QT_TRANSLATE_NOOP("Words", "неисправность блока")},
    {"state", QT_TRANSLATE_NOOP("Words", "состояние")},
    {"anomaly", QT_TRANSLATE_NOOP("Words", "аномалия")},
    {"metering", QT_TRANSLATE_NOOP("Words", "тарифный импульс")},
    {"call", QT_TRANSLATE_NOOP("Words", "вызов")},
    {"unknown", QT_TRANSLATE_NOOP("Words", "не известно")},
    {"idle", QT_TRANSLATE_NOOP("Words", "свободен")},
    {"seized", QT_TRANSLATE_NOOP("Words", "занят")},
    {"seizure-acknowledged", QT_TRANSLATE_NOOP("Words", "занятие подтверждено")},
    {"answered", QT_TRANSLATE_NOOP("Words", "ответ")},
    {"clear-back", QT_TRANSLATE_NOOP("Words", "отбой Б")},
    {"clear-forward", QT_TRANSLATE_NOOP("Words", "отбой А")},
    {"release-guard", QT_TRANSLATE_NOOP("Words", "контроль разъединения")},
    {"blocked", QT_TRANSLATE_NOOP("Words", "блокировка")},
    {"unexpected-signal", QT_TRANSLATE_NOOP("Words", "неожиданный сигнал")},
    {"spare-bits", QT_TRANSLATE_NOOP("Words", "запасные биты")},
    {"glitch", QT_TRANSLATE_NOOP("Words", "дребезг")},
    {"acknowledge-timeout", QT_TRANSLATE_NOOP("Words", "нет подтверждения")},
    {"seized-while-blocked", QT_TRANSLATE_NOOP("Words", "занятие при блокировке")},
    {"dual-seizure", QT_TRANSLATE_NOOP("Words", "встречное занятие")},
    {"receive", QT_TRANSLATE_NOOP("Words", "приём")},
    {"transmit", QT_TRANSLATE_NOOP("Words", "передача")},
    {"calling", QT_TRANSLATE_NOOP("Words", "вызывающий")},
    {"called", QT_TRANSLATE_NOOP("Words", "вызываемый")},
};

} // namespace

QString WordText(std::string_view identifier)
{
  for (const auto& [word, text] : kWords)
    if (word == identifier)
      return QCoreApplication::translate("Words", text);
  return QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size()));
}

namespace {

// A sentence of the trace's log, matched whole, and its wording in the window's language: each
// %N takes the capture N, shown through WordText (a side, a state) or as it is (a measure, codes).
struct TSentence {
  const char* Expression;
  const char* Text;
};

// The sentences that the analysis says of an anomaly, a call's record and the discarded replies.
const TSentence kSentences[] = {
    {R"(seizure not acknowledged within (\d+) ms)",
     QT_TRANSLATE_NOOP("Details", "занятие не подтверждено за %1 мс")},
    {R"((receive|transmit) ([01]{4}) for (\d+) ms, back to ([01]{4}))",
     QT_TRANSLATE_NOOP("Details", "%1: %2 в течение %3 мс, затем снова %4")},
    {R"((receive|transmit) ([01]{4}): spare bits not as the variant has them)",
     QT_TRANSLATE_NOOP("Details", "%1: %2 — запасные биты не такие, как в варианте")},
    {R"(seized again during the release guard)",
     QT_TRANSLATE_NOOP("Details", "новое занятие во время контроля разъединения")},
    {R"(seized again before the release guard)",
     QT_TRANSLATE_NOOP("Details", "новое занятие до контроля разъединения")},
    {R"(both ends seized, the (receive|transmit) direction first)",
     QT_TRANSLATE_NOOP("Details", "заняты оба конца, первым — направление «%1»")},
    {R"(answered without seizure acknowledged)",
     QT_TRANSLATE_NOOP("Details", "ответ без подтверждения занятия")},
    {R"((receive|transmit) seized while the (receive|transmit) direction blocks)",
     QT_TRANSLATE_NOOP("Details", "%1: занятие, пока направление «%2» заблокировано")},
    {R"((receive|transmit) ([01]{4}) to ([01]{4}) not allowed in state ([a-z-]+))",
     QT_TRANSLATE_NOOP("Details", "%1: %2 → %3 недопустимо в состоянии «%4»")},
    {R"(blocking cut by the loss of the link)",
     QT_TRANSLATE_NOOP("Details", "блокировка прервана потерей связи")},
    {R"(call cut by the loss of the link)",
     QT_TRANSLATE_NOOP("Details", "вызов прерван потерей связи")},
    {R"(acknowledged after (\S+) ms)", QT_TRANSLATE_NOOP("Details", "подтверждён через %1 мс")},
    {R"(answered after (\S+) ms)", QT_TRANSLATE_NOOP("Details", "ответ через %1 мс")},
    {R"(conversation (\S+) ms)", QT_TRANSLATE_NOOP("Details", "разговор %1 мс")},
    {R"((calling|called) end cleared first)", QT_TRANSLATE_NOOP("Details", "первым разъединил %1")},
    {R"(answered again (\d+) times?)", QT_TRANSLATE_NOOP("Details", "повторных ответов: %1")},
    {R"(after (\S+) ms on hook)", QT_TRANSLATE_NOOP("Details", "после %1 мс отбоя")},
    {R"((\d+) metering pulses)", QT_TRANSLATE_NOOP("Details", "тарифных импульсов: %1")},
    {R"(still under way)", QT_TRANSLATE_NOOP("Details", "ещё идёт")},
    {R"((\d+) out of step)", QT_TRANSLATE_NOOP("Details", "%1 не в такт опросу")},
    {R"((\d+) of the wrong length \((\d+) bytes, not 8\))",
     QT_TRANSLATE_NOOP("Details", "%1 неверной длины (%2 байт вместо 8)")},
    {R"((\d+) of the wrong length)", QT_TRANSLATE_NOOP("Details", "%1 неверной длины")},
    {R"((\S+) ms)", QT_TRANSLATE_NOOP("Details", "%1 мс")},
};

// The sentence in the window's language; none when it is not one of the log's.
std::optional<QString> SentenceText(const QString& sentence)
{
  static const std::vector<QRegularExpression> expressions = [] {
    std::vector<QRegularExpression> compiled;
    for (const TSentence& known : kSentences)
      compiled.emplace_back(QStringLiteral("^%1$").arg(QString::fromUtf8(known.Expression)));
    return compiled;
  }();
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    const QRegularExpressionMatch match = expressions[i].match(sentence);
    if (!match.hasMatch())
      continue;
    QString text = QCoreApplication::translate("Details", kSentences[i].Text);
    for (int capture = 1; capture <= expressions[i].captureCount(); ++capture)
      text = text.arg(WordText(match.captured(capture).toStdString()));
    return text;
  }
  return std::nullopt;
}

// Identifiers joined by separators ("idle -> seized"), each in the window's language.
QString WordsText(const QString& detail)
{
  const std::string bytes = detail.toStdString();
  const std::string_view text = bytes;
  QString shown;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      ++end;
    if (end == at) {
      shown += QString::fromUtf8(text.data() + at, 1);
      ++at;
      continue;
    }
    shown += WordText(text.substr(at, end - at));
    at = end;
  }
  return shown.replace(QStringLiteral("->"), QStringLiteral("→"));
}

// A part of a detail: a known sentence, or else the identifiers in it.
QString PartText(const QString& part)
{
  if (const std::optional<QString> sentence = SentenceText(part))
    return *sentence;
  return WordsText(part);
}

// The outcome named as the log names it, in the window's language; none for other words.
std::optional<QString> OutcomeWord(const QString& word)
{
  for (const auto value :
       {Analysis::TOutcome::Answered, Analysis::TOutcome::Unanswered, Analysis::TOutcome::Failed,
        Analysis::TOutcome::Blocked, Analysis::TOutcome::InProgress})
    if (QString::fromUtf8(Analysis::OutcomeName(value)) == word)
      return OutcomeText(value);
  return std::nullopt;
}

// A call's record as the log sums it up: "#12 incoming, seized 10:00:01.250, acknowledged after
// 150 ms, ..., answered": the number and direction, then each column's words.
QString CallText(const QString& detail)
{
  QStringList parts = detail.split(QStringLiteral(", "));
  static const QRegularExpression head(QStringLiteral(R"(^(?:#(\d+) )?([a-z]+)$)"));
  const QRegularExpressionMatch match = head.match(parts.front());
  if (match.hasMatch()) {
    QString text;
    if (match.hasCaptured(1))
      text = QCoreApplication::translate("Details", "№%1 ").arg(match.captured(1));
    const std::string direction = match.captured(2).toStdString();
    for (const auto value : {Analysis::TCallDirection::Incoming, Analysis::TCallDirection::Outgoing,
                             Analysis::TCallDirection::Both})
      if (Analysis::DirectionName(value) == direction)
        text += DirectionText(value);
    parts.front() = text;
  } else {
    parts.front() = PartText(parts.front());
  }
  for (qsizetype i = 1; i < parts.size(); ++i)
    if (const std::optional<QString> outcome = OutcomeWord(parts[i]))
      parts[i] = *outcome;
    else
      parts[i] = PartText(parts[i]);
  return parts.join(QStringLiteral(", "));
}

} // namespace

QString PortMessageText(const QString& message)
{
  // The port's faults as the trace words them, each with the device's path in it.
  struct TPattern {
    const char* Expression;
    const char* Text;
  };
  static const TPattern patterns[] = {
      {R"(^(.+): no such device$)",
       QT_TRANSLATE_NOOP("TWindowController", "%1: нет такого устройства")},
      {R"(^(.+): permission denied.*$)",
       QT_TRANSLATE_NOOP(
           "TWindowController",
           "%1: нет доступа (входит ли пользователь в группу-владельца, например dialout?)")},
      {R"(^(.+) is in use by another program$)",
       QT_TRANSLATE_NOOP("TWindowController", "%1 занят другой программой")},
      {R"(^(.+) is not a serial device$)",
       QT_TRANSLATE_NOOP("TWindowController", "%1 — не последовательный порт")},
      {R"(^the port (.+) is gone \(unplugged\?\)$)",
       QT_TRANSLATE_NOOP("TWindowController", "порт %1 пропал (отключён?)")},
      {R"(^the port (.+) failed: it hung up or refuses to be written$)",
       QT_TRANSLATE_NOOP("TWindowController",
                         "порт %1 отказал: связь прервана или запись не идёт")},
      {R"(^(.+) cannot be set up as a serial port at 9600 8N1$)",
       QT_TRANSLATE_NOOP("TWindowController", "%1 не удаётся настроить на 9600 8N1")},
  };
  for (const TPattern& pattern : patterns) {
    const QRegularExpressionMatch match =
        QRegularExpression(QString::fromLatin1(pattern.Expression)).match(message);
    if (match.hasMatch())
      return QCoreApplication::translate("TWindowController", pattern.Text).arg(match.captured(1));
  }
  return message;
}

QString DetailText(Trace::TEventKind kind, std::string_view detail)
{
  const QString text = QString::fromUtf8(detail.data(), static_cast<qsizetype>(detail.size()));
  switch (kind) {
  case Trace::TEventKind::Session: {
    // The device as it is; the number of a session after the first in the window's language.
    static const QRegularExpression session(QStringLiteral(R"(^(.*), session (\d+)$)"));
    const QRegularExpressionMatch match = session.match(text);
    if (!match.hasMatch())
      return text;
    return QCoreApplication::translate("Details", "%1, сеанс %2")
        .arg(match.captured(1), match.captured(2));
  }
  case Trace::TEventKind::PortFailed: return PortMessageText(text);
  case Trace::TEventKind::Anomaly: {
    // "glitch: receive 0001 for 50 ms, back to 1001": the anomaly's name, then what was seen.
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    if (colon < 0)
      return PartText(text);
    return WordText(text.left(colon).toStdString()) + QStringLiteral(": ") +
           PartText(text.mid(colon + 2));
  }
  case Trace::TEventKind::Call: return CallText(text);
  case Trace::TEventKind::Discarded: {
    // "2 out of step, 1 of the wrong length (7 bytes, not 8)": each count begins a part.
    static const QRegularExpression count(QStringLiteral(", (?=\\d)"));
    QStringList parts = text.split(count);
    for (QString& part : parts)
      part = PartText(part);
    return parts.join(QStringLiteral(", "));
  }
  default: {
    // The changes of state that a code caused, one after the other.
    QStringList parts = text.split(QStringLiteral("; "));
    for (QString& part : parts)
      part = PartText(part);
    return parts.join(QStringLiteral("; "));
  }
  }
}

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

QString StateText(Analysis::TLineState state)
{
  return WordText(Analysis::StateName(state));
}

QString ChannelText(unsigned timeslot)
{
  const auto channel = ChannelOfTimeslot(timeslot);
  return QStringLiteral("%1 (%2)")
      .arg(channel ? QString::number(*channel) : QStringLiteral("–"))
      .arg(QStringLiteral("%1").arg(timeslot, 2, 16, QLatin1Char('0')).toUpper());
}

void TCallsModel::SetHistory(std::shared_ptr<const History::THistory> history, bool grown)
{
  const bool merge = grown && FHistory && history;
  FHistory = std::move(history);
  if (merge && Merge(History::SelectCalls(*FHistory, FFilter, FColumn, FDescending)))
    return;
  Select();
}

bool TCallsModel::Merge(const std::vector<std::size_t>& selection)
{
  // A grown history keeps its calls: the rows shown are in the new selection, in its order.
  std::size_t seen = 0;
  for (const std::size_t row : selection)
    if (seen < FRows.size() && FRows[seen] == row)
      ++seen;
  if (seen != FRows.size())
    return false;
  std::size_t at = 0;
  for (std::size_t next = 0; next < selection.size();) {
    if (at < FRows.size() && FRows[at] == selection[next]) {
      ++at;
      ++next;
      continue;
    }
    std::size_t end = next;
    while (end < selection.size() && !(at < FRows.size() && FRows[at] == selection[end]))
      ++end;
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + end - next) - 1);
    FRows.insert(FRows.begin() + static_cast<std::ptrdiff_t>(at),
                 selection.begin() + static_cast<std::ptrdiff_t>(next),
                 selection.begin() + static_cast<std::ptrdiff_t>(end));
    endInsertRows();
    at += end - next;
    next = end;
  }
  return true;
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
  FColumn = History::kCallTableColumns[column];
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
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= History::kCallColumns)
    return {};
  switch (History::kCallTableColumns[section]) {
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
  default: return {}; // the fields that the table does not show
  }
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
  switch (History::kCallTableColumns[index.column()]) {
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
      names << WordText(Analysis::AnomalyName(anomaly));
    return names.join(QStringLiteral(", "));
  }
  default: return {}; // the fields that the table does not show
  }
}

void TEventsModel::SetHistory(std::shared_ptr<const History::THistory> history, bool grown)
{
  const bool append = grown && FHistory && history && history->Events.size() >= FSeen;
  FHistory = std::move(history);
  if (!append) {
    SetFilter(FFilter);
    return;
  }
  // The log only grows at its end: the lines added are looked at, not the day before them.
  std::vector<std::size_t> added;
  for (std::size_t i = FSeen; i < FHistory->Events.size(); ++i)
    if (FFilter.Passes(FHistory->Events[i]))
      added.push_back(i);
  FSeen = FHistory->Events.size();
  if (added.empty())
    return;
  beginInsertRows({}, static_cast<int>(FRows.size()),
                  static_cast<int>(FRows.size() + added.size()) - 1);
  FRows.insert(FRows.end(), added.begin(), added.end());
  endInsertRows();
}

void TEventsModel::SetFilter(const History::TEventFilter& filter)
{
  beginResetModel();
  FFilter = filter;
  FRows = FHistory ? History::SelectEvents(*FHistory, FFilter) : std::vector<std::size_t>{};
  FSeen = FHistory ? FHistory->Events.size() : 0;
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
  switch (index.column()) {
  case 0: return QString::fromStdString(Trace::TimeOfDay(log.UnixUs));
  case 1: return WordText(Trace::EventName(log.Kind));
  case 2:
    return log.HasTimeslot() ? (log.Direction == TDirection::Receive
                                    ? QCoreApplication::translate("Tables", "приём")
                                    : QCoreApplication::translate("Tables", "передача"))
                             : QString();
  case 3: return log.HasTimeslot() ? ChannelText(log.Timeslot) : QString();
  case 4: return log.Old ? QString::fromStdString(Analysis::CodeBits(*log.Old)) : QString();
  case 5:
    return log.HasTimeslot() ? QString::fromStdString(Analysis::CodeBits(log.New)) : QString();
  case 6: return DetailText(log.Kind, log.Detail);
  }
  return {};
}
