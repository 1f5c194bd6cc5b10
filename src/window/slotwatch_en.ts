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
        <location filename="MainWindow.cpp" line="61"/>
        <source>все каналы</source>
        <translation>all channels</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="105"/>
        <source>Курсор:</source>
        <translation>Cursor:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="108"/>
        <source>Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; 0: вся запись. F1: все клавиши</source>
        <translation>Wheel, +/−: zoom; drag, ←/→: pan; click: cursor; 0: whole recording. F1: all keys</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="131"/>
        <location filename="MainWindow.cpp" line="590"/>
        <source>Вызовы</source>
        <translation>Calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="132"/>
        <source>События</source>
        <translation>Events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="136"/>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="200"/>
        <source>&amp;Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="201"/>
        <source>&amp;Открыть запись…</source>
        <translation>&amp;Open recording…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="203"/>
        <source>Открыть запись</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="204"/>
        <source>Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="209"/>
        <source>Недавние</source>
        <translation>Recent</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="211"/>
        <source>Следить за &amp;портом…</source>
        <translation>Watch &amp;port…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="212"/>
        <source>Остановить запись с порта</source>
        <translation>Stop recording the port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="216"/>
        <source>&amp;Экспорт видимого</source>
        <translation>&amp;Export what is in view</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="217"/>
        <source>Вызовы в CSV…</source>
        <translation>Calls as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="218"/>
        <source>События в CSV…</source>
        <translation>Events as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="219"/>
        <source>Временную диаграмму в PNG или SVG…</source>
        <translation>Timeline as PNG or SVG…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="221"/>
        <source>В&amp;ыход</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="224"/>
        <source>&amp;Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="225"/>
        <source>Следовать за &amp;новым</source>
        <translation>&amp;Follow the newest</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="230"/>
        <source>Крупнее</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="232"/>
        <source>Мельче</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="234"/>
        <source>Вся запись</source>
        <translation>Whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="237"/>
        <source>Коды в HEX (иначе BIN)</source>
        <translation>Codes in HEX (else BIN)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="240"/>
        <source>Нумерация каналов АТС (иначе ОРБИ-7)</source>
        <translation>Exchange channel numbering (else ОРБИ-7)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="244"/>
        <source>&amp;Анализ</source>
        <translation>&amp;Analysis</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="245"/>
        <source>Вариант сигнализации…</source>
        <translation>Signalling variant…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="246"/>
        <source>Вариант Q.421 (встроенный)</source>
        <translation>Q.421 variant (built in)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="248"/>
        <source>Подавление дребезга…</source>
        <translation>Glitch persistence…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="250"/>
        <source>&amp;Переход</source>
        <translation>&amp;Go</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="256"/>
        <source>Следующая аномалия</source>
        <translation>Next anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="257"/>
        <source>Предыдущая аномалия</source>
        <translation>Previous anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="258"/>
        <source>Следующий неудачный вызов</source>
        <translation>Next failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="259"/>
        <source>Предыдущий неудачный вызов</source>
        <translation>Previous failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="260"/>
        <source>Следующая потеря связи</source>
        <translation>Next link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="261"/>
        <source>Предыдущая потеря связи</source>
        <translation>Previous link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="263"/>
        <source>К каналу…</source>
        <translation>To channel…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="264"/>
        <source>Ко времени…</source>
        <translation>To time…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="266"/>
        <source>&amp;Справка</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="267"/>
        <location filename="MainWindow.cpp" line="372"/>
        <source>Клавиши</source>
        <translation>Keys</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="269"/>
        <location filename="MainWindow.cpp" line="400"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="296"/>
        <source>нет данных от блока</source>
        <translation>no data from the unit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="299"/>
        <source>аномалия</source>
        <translation>anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="320"/>
        <source>Дальше такого нет</source>
        <translation>None further on</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="320"/>
        <source>Раньше такого нет</source>
        <translation>None earlier</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="344"/>
        <source>К каналу</source>
        <translation>To channel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="344"/>
        <source>Канал (таймслот):</source>
        <translation>Channel (timeslot):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="355"/>
        <source>Ко времени</source>
        <translation>To time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="355"/>
        <source>Время (ЧЧ:ММ[:СС] в день курсора или ГГГГ-ММ-ДД ЧЧ:ММ[:СС]):</source>
        <translation>Time (HH:MM[:SS] on the cursor's day, or YYYY-MM-DD HH:MM[:SS]):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="361"/>
        <source>%1: вне записи</source>
        <translation>%1: outside the recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="361"/>
        <source>%1: не время</source>
        <translation>%1: not a time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="375"/>
        <source>крупнее / мельче, около курсора</source>
        <translation>zoom in / out, about the cursor</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="376"/>
        <source>колесо мыши</source>
        <translation>mouse wheel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="376"/>
        <source>крупнее / мельче, около мыши</source>
        <translation>zoom in / out, about the mouse</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="377"/>
        <source>вся запись</source>
        <translation>whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="378"/>
        <source>сдвиг на пятую часть / на экран</source>
        <translation>pan by a fifth / by a screen</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="379"/>
        <source>начало / конец записи</source>
        <translation>start / end of the recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="380"/>
        <source>следовать за новым</source>
        <translation>follow the newest</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="381"/>
        <source>следующая / предыдущая аномалия</source>
        <translation>next / previous anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="382"/>
        <source>следующий / предыдущий неудачный вызов</source>
        <translation>next / previous failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="383"/>
        <source>следующая / предыдущая потеря связи</source>
        <translation>next / previous link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="384"/>
        <source>к каналу</source>
        <translation>to a channel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="385"/>
        <source>ко времени</source>
        <translation>to a time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="386"/>
        <source>щелчок</source>
        <translation>click</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="386"/>
        <source>курсор в это время</source>
        <translation>cursor to that time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="387"/>
        <source>открыть запись</source>
        <translation>open a recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="401"/>
        <source>&lt;p&gt;&lt;b&gt;Slotwatch %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Сигнализация по выделенному каналу (CAS) потока E1: коды, вызовы R2, временная диаграмма и статистика, из записи или с блока ОРБИ-7.&lt;/p&gt;&lt;p&gt;Свободная программа: GNU General Public License, версия 3 или более поздняя. Без каких-либо гарантий.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Slotwatch %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Channel-associated signalling (CAS) of an E1 line: codes, R2 calls, timeline and statistics, from a recording or from an ОРБИ-7 unit.&lt;/p&gt;&lt;p&gt;Free software: GNU General Public License, version 3 or later. Without any warranty.&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="427"/>
        <location filename="MainWindow.cpp" line="484"/>
        <source>оба направления</source>
        <translation>both directions</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="433"/>
        <source>любой исход</source>
        <translation>any outcome</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="438"/>
        <source>только с аномалиями</source>
        <translation>with anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="485"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="486"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="488"/>
        <source>все события</source>
        <translation>all events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="489"/>
        <source>без смен кодов</source>
        <translation>without code changes</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="490"/>
        <source>только состояния</source>
        <translation>states only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="491"/>
        <source>только аномалии</source>
        <translation>anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="492"/>
        <source>только вызовы</source>
        <translation>calls only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="493"/>
        <source>только связь с блоком</source>
        <translation>link to the unit only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="545"/>
        <source>НЕТ ДАННЫХ</source>
        <translation>NO DATA</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="564"/>
        <source>НЕТ СОЕДИНЕНИЯ</source>
        <translation>NO CONNECTION</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="564"/>
        <source>ЕСТЬ СОЕДИНЕНИЕ</source>
        <translation>CONNECTED</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="569"/>
        <source>В записи: блок молчал</source>
        <translation>Recorded: unit silent</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="569"/>
        <source>В записи: блок отвечал</source>
        <translation>Recorded: unit answered</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="590"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="591"/>
        <source>Отвечено</source>
        <translation>Answered</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="591"/>
        <source>ASR, %</source>
        <translation>ASR, %</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="592"/>
        <source>Подтв. ср/макс, мс</source>
        <translation>Ack. mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="592"/>
        <source>Ответ ср/макс, мс</source>
        <translation>Answer mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="593"/>
        <source>Блокировка, с</source>
        <translation>Blocked, s</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="593"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="594"/>
        <source>Потери связи</source>
        <translation>Link losses</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="603"/>
        <source>всего</source>
        <translation>total</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="704"/>
        <source>Вариант сигнализации</source>
        <translation>Signalling variant</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="705"/>
        <source>Варианты (*.toml);;Все файлы (*)</source>
        <translation>Variants (*.toml);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="721"/>
        <source>Подавление дребезга</source>
        <translation>Glitch persistence</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="722"/>
        <source>Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):</source>
        <translation>A code change that reverts within this time is a glitch (ms, 0: none):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="731"/>
        <source>Следить за портом</source>
        <translation>Watch port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="738"/>
        <source>Устройство:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="740"/>
        <location filename="MainWindow.cpp" line="746"/>
        <source>Выбрать…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="745"/>
        <source>новый файл с датой в %1</source>
        <translation>a new dated file in %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="754"/>
        <source>Записывать в:</source>
        <translation>Record to:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="758"/>
        <source>Последовательный порт</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="771"/>
        <source>Записывать в</source>
        <translation>Record to</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="773"/>
        <source>Записи Slotwatch (*.rec *.slotwatch)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="814"/>
        <source>Экспорт вызовов</source>
        <translation>Export calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="814"/>
        <location filename="MainWindow.cpp" line="827"/>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="827"/>
        <source>Экспорт событий</source>
        <translation>Export events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="839"/>
        <source>Экспорт временной диаграммы</source>
        <translation>Export timeline</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="840"/>
        <source>PNG (*.png);;SVG (*.svg)</source>
        <translation>PNG (*.png);;SVG (*.svg)</translation>
    </message>
</context>
<context>
    <name>TTimelineView</name>
    <message>
        <location filename="TimelineView.cpp" line="252"/>
        <source>Нечего показать: в записи нет каналов с событиями</source>
        <translation>Nothing to show: no channel of the recording has events</translation>
    </message>
    <message>
        <location filename="TimelineView.cpp" line="250"/>
        <source>Откройте запись (Файл ▸ Открыть) или порт</source>
        <translation>Open a recording (File ▸ Open) or a port</translation>
    </message>
</context>
<context>
    <name>TWindowController</name>
    <message>
        <location filename="Controller.cpp" line="50"/>
        <source>%1: нет такого устройства</source>
        <translation>%1: no such device</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="52"/>
        <source>%1: нет доступа (входит ли пользователь в группу-владельца, например dialout?)</source>
        <translation>%1: permission denied (is the user in the group that owns it, e.g. dialout?)</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="56"/>
        <source>%1 занят другой программой</source>
        <translation>%1 is in use by another program</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="58"/>
        <source>%1 — не последовательный порт</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="60"/>
        <source>порт %1 пропал (отключён?)</source>
        <translation>the port %1 is gone (unplugged?)</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="62"/>
        <source>порт %1 отказал: связь прервана или запись не идёт</source>
        <translation>the port %1 failed: it hung up or refuses to be written</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="65"/>
        <source>%1 не удаётся настроить на 9600 8N1</source>
        <translation>%1 cannot be set up as a serial port at 9600 8N1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="181"/>
        <source>Читаю %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="261"/>
        <source>%1, запись в %2</source>
        <translation>%1, recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="263"/>
        <source> — %1 вызовов, %2 событий</source>
        <translation> — %1 calls, %2 events</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="265"/>
        <source>, запись растёт</source>
        <translation>, recording grows</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="279"/>
        <source>Не открыто: %1</source>
        <translation>Not opened: %1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="305"/>
        <source>Не удалось создать папку %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="361"/>
        <location filename="Controller.cpp" line="396"/>
        <source>%1: опрос прекращён. %2</source>
        <translation>%1: polling stopped. %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="362"/>
        <location filename="Controller.cpp" line="404"/>
        <source>%1: опрос прекращён, ничего не записано</source>
        <translation>%1: polling stopped, nothing recorded</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="369"/>
        <source>%1: опрос блока, запись в %2</source>
        <translation>%1: polling the unit, recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="370"/>
        <source>%1: запись в %2</source>
        <translation>%1: recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="399"/>
        <source>%1: запись закончена, %2</source>
        <translation>%1: recording ended, %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="406"/>
        <source>%1: записано в %2</source>
        <translation>%1: recorded to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="447"/>
        <source>Не удалось записать %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="449"/>
        <source>Записано: %1</source>
        <translation>Written: %1</translation>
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
        <location filename="Tables.cpp" line="95"/>
        <source>входящий</source>
        <translation>incoming</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="97"/>
        <source>исходящий</source>
        <translation>outgoing</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="98"/>
        <source>встречный</source>
        <translation>both</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="106"/>
        <source>отвечен</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="107"/>
        <source>без ответа</source>
        <translation>unanswered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="108"/>
        <source>неудачный</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="109"/>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="205"/>
        <location filename="Tables.cpp" line="316"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="206"/>
        <location filename="Tables.cpp" line="315"/>
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="207"/>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="209"/>
        <source>Подтв., мс</source>
        <translation>Ack., ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="210"/>
        <source>Ответ, мс</source>
        <translation>Answer, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="212"/>
        <source>Разговор, мс</source>
        <translation>Conversation, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="213"/>
        <source>Разъединил</source>
        <translation>Cleared by</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="214"/>
        <source>Исход</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="215"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="239"/>
        <source>вызывающий</source>
        <translation>calling</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="240"/>
        <source>вызываемый</source>
        <translation>called</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="110"/>
        <location filename="Tables.cpp" line="242"/>
        <source>идёт</source>
        <translation>under way</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="313"/>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="314"/>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="317"/>
        <source>Было</source>
        <translation>Old</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="318"/>
        <source>Стало</source>
        <translation>New</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="319"/>
        <source>Подробности</source>
        <translation>Detail</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="345"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="346"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
</context>
<context>
    <name>Words</name>
    <message>
        <location filename="Tables.cpp" line="27"/>
        <source>сеанс</source>
        <translation>session</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="28"/>
        <source>начальный код</source>
        <translation>initial code</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="29"/>
        <source>код</source>
        <translation>code</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="30"/>
        <source>потеря цикловой синхронизации</source>
        <translation>alignment lost</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="31"/>
        <source>синхронизация восстановлена</source>
        <translation>alignment regained</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="32"/>
        <source>авария сверхцикла</source>
        <translation>multiframe alarm on</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="33"/>
        <source>авария снята</source>
        <translation>multiframe alarm off</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="34"/>
        <source>потеря связи</source>
        <translation>link lost</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="35"/>
        <source>связь восстановлена</source>
        <translation>link regained</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="36"/>
        <source>отказ порта</source>
        <translation>port failed</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="37"/>
        <source>отброшено</source>
        <translation>discarded</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="38"/>
        <source>состояние</source>
        <translation>state</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="39"/>
        <source>аномалия</source>
        <translation>anomaly</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="40"/>
        <source>тарифный импульс</source>
        <translation>metering pulse</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="41"/>
        <source>вызов</source>
        <translation>call</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="42"/>
        <source>не известно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="43"/>
        <source>свободен</source>
        <translation>idle</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="44"/>
        <source>занят</source>
        <translation>seized</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="45"/>
        <source>занятие подтверждено</source>
        <translation>seizure acknowledged</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="46"/>
        <source>ответ</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="47"/>
        <source>отбой Б</source>
        <translation>clear-back</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="48"/>
        <source>отбой А</source>
        <translation>clear-forward</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="49"/>
        <source>контроль разъединения</source>
        <translation>release guard</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="50"/>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="51"/>
        <source>неожиданный сигнал</source>
        <translation>unexpected signal</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="52"/>
        <source>запасные биты</source>
        <translation>spare bits</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="53"/>
        <source>дребезг</source>
        <translation>glitch</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="54"/>
        <source>нет подтверждения</source>
        <translation>acknowledge timeout</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="55"/>
        <source>занятие при блокировке</source>
        <translation>seized while blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="56"/>
        <source>встречное занятие</source>
        <translation>dual seizure</translation>
    </message>
</context>
</TS>
