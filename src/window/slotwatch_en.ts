<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TCodesView</name>
    <message>
        <location filename="CodesView.cpp" line="118"/>
        <source>АЛ%1</source>
        <translation>AL%1</translation>
    </message>
    <message>
        <location filename="CodesView.cpp" line="120"/>
        <source>ПР</source>
        <translation>RX</translation>
    </message>
    <message>
        <location filename="CodesView.cpp" line="120"/>
        <source>ПЕР</source>
        <translation>TX</translation>
    </message>
</context>
<context>
    <name>TMainWindow</name>
    <message>
        <location filename="MainWindow.cpp" line="60"/>
        <source>все каналы</source>
        <translation>all channels</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="111"/>
        <source>Курсор:</source>
        <translation>Cursor:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="114"/>
        <source>Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; 0: вся запись</source>
        <translation>Wheel, +/−: zoom; drag, ←/→: pan; click: cursor; 0: whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="135"/>
        <location filename="MainWindow.cpp" line="511"/>
        <source>Вызовы</source>
        <translation>Calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="136"/>
        <source>События</source>
        <translation>Events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="140"/>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="196"/>
        <source>&amp;Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="197"/>
        <source>&amp;Открыть запись…</source>
        <translation>&amp;Open recording…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="199"/>
        <source>Открыть запись</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="200"/>
        <source>Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="205"/>
        <source>Недавние</source>
        <translation>Recent</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="207"/>
        <source>Следить за &amp;портом…</source>
        <translation>Watch &amp;port…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="208"/>
        <source>Остановить запись с порта</source>
        <translation>Stop recording the port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="211"/>
        <source>&amp;Экспорт видимого</source>
        <translation>&amp;Export what is in view</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="212"/>
        <source>Вызовы в CSV…</source>
        <translation>Calls as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="213"/>
        <source>События в CSV…</source>
        <translation>Events as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="214"/>
        <source>Временную диаграмму в PNG или SVG…</source>
        <translation>Timeline as PNG or SVG…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="216"/>
        <source>В&amp;ыход</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="219"/>
        <source>&amp;Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="220"/>
        <source>Следовать за &amp;новым</source>
        <translation>&amp;Follow the newest</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="225"/>
        <source>Вся запись</source>
        <translation>Whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="227"/>
        <source>Коды в HEX (иначе BIN)</source>
        <translation>Codes in HEX (else BIN)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="230"/>
        <source>Нумерация каналов АТС (иначе ОРБИ-7)</source>
        <translation>Exchange channel numbering (else ОРБИ-7)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="234"/>
        <source>&amp;Анализ</source>
        <translation>&amp;Analysis</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="235"/>
        <source>Вариант сигнализации…</source>
        <translation>Signalling variant…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="236"/>
        <source>Вариант Q.421 (встроенный)</source>
        <translation>Q.421 variant (built in)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="241"/>
        <source>Подавление дребезга…</source>
        <translation>Glitch persistence…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="252"/>
        <location filename="MainWindow.cpp" line="297"/>
        <source>оба направления</source>
        <translation>both directions</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="258"/>
        <source>любой исход</source>
        <translation>any outcome</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="263"/>
        <source>только с аномалиями</source>
        <translation>with anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="298"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="299"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="301"/>
        <source>все события</source>
        <translation>all events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="302"/>
        <source>без смен кодов</source>
        <translation>without code changes</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="303"/>
        <source>только состояния</source>
        <translation>states only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="304"/>
        <source>только аномалии</source>
        <translation>anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="305"/>
        <source>только вызовы</source>
        <translation>calls only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="306"/>
        <source>только связь с блоком</source>
        <translation>link to the unit only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="360"/>
        <source>Читаю %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="438"/>
        <source>%1, запись в %2</source>
        <translation>%1, recording to %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="440"/>
        <source> — %1 вызовов, %2 событий</source>
        <translation> — %1 calls, %2 events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="442"/>
        <source>, запись растёт</source>
        <translation>, recording grows</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="458"/>
        <source>Не открыто: %1</source>
        <translation>Not opened: %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="478"/>
        <source>НЕТ ДАННЫХ</source>
        <translation>NO DATA</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="495"/>
        <source>НЕТ СОЕДИНЕНИЯ</source>
        <translation>NO CONNECTION</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="495"/>
        <source>ЕСТЬ СОЕДИНЕНИЕ</source>
        <translation>CONNECTED</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="511"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="512"/>
        <source>Отвечено</source>
        <translation>Answered</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="512"/>
        <source>ASR, %</source>
        <translation>ASR, %</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="513"/>
        <source>Подтв. ср/макс, мс</source>
        <translation>Ack. mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="513"/>
        <source>Ответ ср/макс, мс</source>
        <translation>Answer mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="514"/>
        <source>Блокировка, с</source>
        <translation>Blocked, s</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="514"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="515"/>
        <source>Потери связи</source>
        <translation>Link losses</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="524"/>
        <source>всего</source>
        <translation>total</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="623"/>
        <source>Вариант сигнализации</source>
        <translation>Signalling variant</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="624"/>
        <source>Варианты (*.toml);;Все файлы (*)</source>
        <translation>Variants (*.toml);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="643"/>
        <source>Подавление дребезга</source>
        <translation>Glitch persistence</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="644"/>
        <source>Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):</source>
        <translation>A code change that reverts within this time is a glitch (ms, 0: none):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="656"/>
        <source>Следить за портом</source>
        <translation>Watch port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="660"/>
        <source>устройство:</source>
        <translation>device:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="664"/>
        <source>новый файл в %1</source>
        <translation>a new file in %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="671"/>
        <source>Записывать в:</source>
        <translation>Record to:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="701"/>
        <source>Не удалось создать папку %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="763"/>
        <source>%1: опрос блока, запись в %2</source>
        <translation>%1: polling the unit, recording to %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="764"/>
        <source>%1: запись в %2</source>
        <translation>%1: recording to %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="757"/>
        <location filename="MainWindow.cpp" line="790"/>
        <source>%1: опрос прекращён. %2</source>
        <translation>%1: polling stopped. %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="792"/>
        <source>%1: запись закончена, %2</source>
        <translation>%1: recording ended, %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="835"/>
        <source>Не удалось записать %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="837"/>
        <source>Записано: %1</source>
        <translation>Written: %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="867"/>
        <source>Экспорт вызовов</source>
        <translation>Export calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="867"/>
        <location filename="MainWindow.cpp" line="890"/>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="890"/>
        <source>Экспорт событий</source>
        <translation>Export events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="914"/>
        <source>Экспорт временной диаграммы</source>
        <translation>Export timeline</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="914"/>
        <source>PNG (*.png);;SVG (*.svg)</source>
        <translation>PNG (*.png);;SVG (*.svg)</translation>
    </message>
</context>
<context>
    <name>TTimelineView</name>
    <message>
        <location filename="TimelineView.cpp" line="221"/>
        <source>Нечего показать: в записи нет каналов с событиями</source>
        <translation>Nothing to show: no channel of the recording has events</translation>
    </message>
    <message>
        <location filename="TimelineView.cpp" line="219"/>
        <source>Откройте запись (Файл ▸ Открыть) или порт</source>
        <translation>Open a recording (File ▸ Open) or a port</translation>
    </message>
</context>
<context>
    <name>Tables</name>
    <message>
        <location filename="Tables.cpp" line="98"/>
        <source>№</source>
        <translation>No.</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="27"/>
        <source>входящий</source>
        <translation>incoming</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="29"/>
        <source>исходящий</source>
        <translation>outgoing</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="30"/>
        <source>встречный</source>
        <translation>both</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="38"/>
        <source>отвечен</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="39"/>
        <source>без ответа</source>
        <translation>unanswered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="40"/>
        <source>неудачный</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="41"/>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="99"/>
        <location filename="Tables.cpp" line="194"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="100"/>
        <location filename="Tables.cpp" line="193"/>
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="101"/>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="103"/>
        <source>Подтв., мс</source>
        <translation>Ack., ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="104"/>
        <source>Ответ, мс</source>
        <translation>Answer, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="106"/>
        <source>Разговор, мс</source>
        <translation>Conversation, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="107"/>
        <source>Разъединил</source>
        <translation>Cleared by</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="108"/>
        <source>Исход</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="109"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="133"/>
        <source>вызывающий</source>
        <translation>calling</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="134"/>
        <source>вызываемый</source>
        <translation>called</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="42"/>
        <location filename="Tables.cpp" line="136"/>
        <source>идёт</source>
        <translation>under way</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="191"/>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="192"/>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="195"/>
        <source>Было</source>
        <translation>Old</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="196"/>
        <source>Стало</source>
        <translation>New</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="197"/>
        <source>Подробности</source>
        <translation>Detail</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="226"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="227"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
</context>
</TS>
