<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TCodesView</name>
    <message>
        <location filename="../../src/window/CodesView.cpp" line="118" />
        <source>АЛ%1</source>
        <translation>AL%1</translation>
    </message>
    <message>
        <location filename="../../src/window/CodesView.cpp" line="120" />
        <source>ПР</source>
        <translation>RX</translation>
    </message>
    <message>
        <location filename="../../src/window/CodesView.cpp" line="120" />
        <source>ПЕР</source>
        <translation>TX</translation>
    </message>
</context>
<context>
    <name>TMainWindow</name>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="57" />
        <source>все каналы</source>
        <translation>all channels</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="101" />
        <source>Курсор:</source>
        <translation>Cursor:</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="104" />
        <source>Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; 0: вся запись</source>
        <translation>Wheel, +/−: zoom; drag, ←/→: pan; click: cursor; 0: whole recording</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="125" />
        <location filename="../../src/window/MainWindow.cpp" line="482" />
        <source>Вызовы</source>
        <translation>Calls</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="126" />
        <source>События</source>
        <translation>Events</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="130" />
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="181" />
        <source>&amp;Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="182" />
        <source>&amp;Открыть запись…</source>
        <translation>&amp;Open recording…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="184" />
        <source>Открыть запись</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="185" />
        <source>Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch);;All files (*)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="190" />
        <source>Недавние</source>
        <translation>Recent</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="192" />
        <source>Следить за &amp;портом…</source>
        <translation>Watch &amp;port…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="193" />
        <source>Остановить запись с порта</source>
        <translation>Stop recording the port</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="196" />
        <source>&amp;Экспорт видимого</source>
        <translation>&amp;Export what is in view</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="197" />
        <source>Вызовы в CSV…</source>
        <translation>Calls as CSV…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="198" />
        <source>События в CSV…</source>
        <translation>Events as CSV…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="199" />
        <source>Временную диаграмму в PNG или SVG…</source>
        <translation>Timeline as PNG or SVG…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="201" />
        <source>В&amp;ыход</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="204" />
        <source>&amp;Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="205" />
        <source>Следовать за &amp;новым</source>
        <translation>&amp;Follow the newest</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="210" />
        <source>Вся запись</source>
        <translation>Whole recording</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="212" />
        <source>Коды в HEX (иначе BIN)</source>
        <translation>Codes in HEX (else BIN)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="215" />
        <source>Нумерация каналов АТС (иначе ОРБИ-7)</source>
        <translation>Exchange channel numbering (else ОРБИ-7)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="219" />
        <source>&amp;Анализ</source>
        <translation>&amp;Analysis</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="220" />
        <source>Вариант сигнализации…</source>
        <translation>Signalling variant…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="221" />
        <source>Вариант Q.421 (встроенный)</source>
        <translation>Q.421 variant (built in)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="226" />
        <source>Подавление дребезга…</source>
        <translation>Glitch persistence…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="237" />
        <location filename="../../src/window/MainWindow.cpp" line="282" />
        <source>оба направления</source>
        <translation>both directions</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="243" />
        <source>любой исход</source>
        <translation>any outcome</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="248" />
        <source>только с аномалиями</source>
        <translation>with anomalies only</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="283" />
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="284" />
        <source>передача</source>
        <translation>transmit</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="286" />
        <source>все события</source>
        <translation>all events</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="287" />
        <source>без смен кодов</source>
        <translation>without code changes</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="288" />
        <source>только состояния</source>
        <translation>states only</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="289" />
        <source>только аномалии</source>
        <translation>anomalies only</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="290" />
        <source>только вызовы</source>
        <translation>calls only</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="291" />
        <source>только связь с блоком</source>
        <translation>link to the unit only</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="353" />
        <source>Читаю %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="405" />
        <source>%1, запись в %2</source>
        <translation>%1, recording to %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="406" />
        <source> — %1 вызовов, %2 событий</source>
        <translation> — %1 calls, %2 events</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="408" />
        <source>, запись растёт</source>
        <translation>, recording grows</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="424" />
        <source>Не открыто: %1</source>
        <translation>Not opened: %1</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="449" />
        <source>НЕТ ДАННЫХ</source>
        <translation>NO DATA</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="466" />
        <source>НЕТ СОЕДИНЕНИЯ</source>
        <translation>NO CONNECTION</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="466" />
        <source>ЕСТЬ СОЕДИНЕНИЕ</source>
        <translation>CONNECTED</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="482" />
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="483" />
        <source>Отвечено</source>
        <translation>Answered</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="483" />
        <source>ASR, %</source>
        <translation>ASR, %</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="484" />
        <source>Подтв. ср/макс, мс</source>
        <translation>Ack. mean/max, ms</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="484" />
        <source>Ответ ср/макс, мс</source>
        <translation>Answer mean/max, ms</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="485" />
        <source>Блокировка, с</source>
        <translation>Blocked, s</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="485" />
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="486" />
        <source>Потери связи</source>
        <translation>Link losses</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="495" />
        <source>всего</source>
        <translation>total</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="594" />
        <source>Вариант сигнализации</source>
        <translation>Signalling variant</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="595" />
        <source>Варианты (*.toml);;Все файлы (*)</source>
        <translation>Variants (*.toml);;All files (*)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="612" />
        <source>Подавление дребезга</source>
        <translation>Glitch persistence</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="613" />
        <source>Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):</source>
        <translation>A code change that reverts within this time is a glitch (ms, 0: none):</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="624" />
        <source>Следить за портом</source>
        <translation>Watch port</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="628" />
        <source>устройство:</source>
        <translation>device:</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="632" />
        <source>новый файл в %1</source>
        <translation>a new file in %1</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="639" />
        <source>Записывать в:</source>
        <translation>Record to:</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="665" />
        <source>Не удалось создать папку %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="676" />
        <source>Не найдена программа slotwatch-trace, которая опрашивает блок</source>
        <translation>slotwatch-trace, which polls the unit, is not found</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="699" />
        <source>Не удалось запустить slotwatch-trace: %1</source>
        <translation>Cannot start slotwatch-trace: %1</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="704" />
        <source>%1: опрос блока, запись в %2</source>
        <translation>%1: polling the unit, recording to %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="705" />
        <source>%1: запись в %2</source>
        <translation>%1: recording to %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="721" />
        <source>%1: опрос прекращён. %2</source>
        <translation>%1: polling stopped. %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="721" />
        <source>(нет сообщения)</source>
        <translation>(no message)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="724" />
        <source>%1: запись закончена, %2</source>
        <translation>%1: recording ended, %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="750" />
        <source>Не удалось записать %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="766" />
        <source>Экспорт вызовов</source>
        <translation>Export calls</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="766" />
        <location filename="../../src/window/MainWindow.cpp" line="779" />
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="779" />
        <source>Экспорт событий</source>
        <translation>Export events</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="786" />
        <source>Экспорт временной диаграммы</source>
        <translation>Export timeline</translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="787" />
        <source>PNG (*.png);;SVG (*.svg)</source>
        <translation>PNG (*.png);;SVG (*.svg)</translation>
    </message>
</context>
<context>
    <name>TTimelineView</name>
    <message>
        <location filename="../../src/window/TimelineView.cpp" line="150" />
        <source>Нечего показать: в записи нет каналов с событиями</source>
        <translation>Nothing to show: no channel of the recording has events</translation>
    </message>
    <message>
        <location filename="../../src/window/TimelineView.cpp" line="151" />
        <source>Откройте запись (Файл ▸ Открыть) или порт</source>
        <translation>Open a recording (File ▸ Open) or a port</translation>
    </message>
</context>
<context>
    <name>Tables</name>
    <message>
        <location filename="../../src/window/Tables.cpp" line="27" />
        <source>входящий</source>
        <translation>incoming</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="28" />
        <source>исходящий</source>
        <translation>outgoing</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="34" />
        <source>отвечен</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="35" />
        <source>без ответа</source>
        <translation>unanswered</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="36" />
        <source>неудачный</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="37" />
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="94" />
        <location filename="../../src/window/Tables.cpp" line="189" />
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="95" />
        <location filename="../../src/window/Tables.cpp" line="188" />
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="96" />
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="98" />
        <source>Подтв., мс</source>
        <translation>Ack., ms</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="99" />
        <source>Ответ, мс</source>
        <translation>Answer, ms</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="101" />
        <source>Разговор, мс</source>
        <translation>Conversation, ms</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="102" />
        <source>Разъединил</source>
        <translation>Cleared by</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="103" />
        <source>Исход</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="104" />
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="128" />
        <source>вызывающий</source>
        <translation>calling</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="129" />
        <source>вызываемый</source>
        <translation>called</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="131" />
        <source>идёт</source>
        <translation>under way</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="186" />
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="187" />
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="190" />
        <source>Было</source>
        <translation>Old</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="191" />
        <source>Стало</source>
        <translation>New</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="192" />
        <source>Подробности</source>
        <translation>Detail</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="221" />
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="../../src/window/Tables.cpp" line="222" />
        <source>передача</source>
        <translation>transmit</translation>
    </message>
</context>
</TS>