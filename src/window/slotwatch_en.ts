<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>Details</name>
    <message>
        <location filename="Tables.cpp" line="91"/>
        <source>занятие не подтверждено за %1 мс</source>
        <translation>seizure not acknowledged within %1 ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="93"/>
        <source>%1: %2 в течение %3 мс, затем снова %4</source>
        <translation>%1 %2 for %3 ms, back to %4</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="95"/>
        <source>%1: %2 — запасные биты не такие, как в варианте</source>
        <translation>%1 %2: spare bits not as the variant has them</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="97"/>
        <source>новое занятие во время контроля разъединения</source>
        <translation>seized again during the release guard</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="99"/>
        <source>новое занятие до контроля разъединения</source>
        <translation>seized again before the release guard</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="101"/>
        <source>заняты оба конца, первым — направление «%1»</source>
        <translation>both ends seized, the %1 direction first</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="103"/>
        <source>ответ без подтверждения занятия</source>
        <translation>answered without seizure acknowledged</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="105"/>
        <source>%1: занятие, пока направление «%2» заблокировано</source>
        <translation>%1 seized while the %2 direction blocks</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="107"/>
        <source>%1: %2 → %3 недопустимо в состоянии «%4»</source>
        <translation>%1 %2 → %3 not allowed in state %4</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="109"/>
        <source>блокировка прервана потерей связи</source>
        <translation>blocking cut by the loss of the link</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="111"/>
        <source>вызов прерван потерей связи</source>
        <translation>call cut by the loss of the link</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="112"/>
        <source>подтверждён через %1 мс</source>
        <translation>acknowledged after %1 ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="113"/>
        <source>ответ через %1 мс</source>
        <translation>answered after %1 ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="114"/>
        <source>разговор %1 мс</source>
        <translation>conversation %1 ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="115"/>
        <source>первым разъединил %1</source>
        <translation>%1 end cleared first</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="116"/>
        <source>повторных ответов: %1</source>
        <translation>answered again: %1</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="117"/>
        <source>после %1 мс отбоя</source>
        <translation>after %1 ms on hook</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="118"/>
        <source>тарифных импульсов: %1</source>
        <translation>metering pulses: %1</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="119"/>
        <source>ещё идёт</source>
        <translation>still under way</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="120"/>
        <source>%1 не в такт опросу</source>
        <translation>%1 out of step</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="122"/>
        <source>%1 неверной длины (%2 байт вместо 8)</source>
        <translation>%1 of the wrong length (%2 bytes, not 8)</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="123"/>
        <source>%1 неверной длины</source>
        <translation>%1 of the wrong length</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="124"/>
        <source>%1 мс</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="200"/>
        <source>№%1 </source>
        <translation>#%1 </translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="230"/>
        <source>%1, сеанс %2</source>
        <translation>%1, session %2</translation>
    </message>
</context>
<context>
    <name>TCodesView</name>
    <message>
        <location filename="CodesView.cpp" line="138"/>
        <source>АЛ%1</source>
        <translation>AL%1</translation>
    </message>
    <message>
        <location filename="CodesView.cpp" line="140"/>
        <source>ПР</source>
        <translation>RX</translation>
    </message>
    <message>
        <location filename="CodesView.cpp" line="140"/>
        <source>ПЕР</source>
        <translation>TX</translation>
    </message>
</context>
<context>
    <name>TMainWindow</name>
    <message>
        <location filename="MainWindow.cpp" line="58"/>
        <source>все каналы</source>
        <translation>all channels</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="102"/>
        <source>Курсор:</source>
        <translation>Cursor:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="105"/>
        <source>Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; 0: вся запись. F1: все клавиши</source>
        <translation>Wheel, +/−: zoom; drag, ←/→: pan; click: cursor; 0: whole recording. F1: all keys</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="128"/>
        <location filename="MainWindow.cpp" line="607"/>
        <source>Вызовы</source>
        <translation>Calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="129"/>
        <source>События</source>
        <translation>Events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="133"/>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="197"/>
        <source>&amp;Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="198"/>
        <source>&amp;Открыть запись…</source>
        <translation>&amp;Open recording…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="200"/>
        <source>Открыть запись</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="201"/>
        <source>Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="206"/>
        <source>Недавние</source>
        <translation>Recent</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="208"/>
        <source>Следить за &amp;портом…</source>
        <translation>Watch &amp;port…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="209"/>
        <source>Остановить запись с порта</source>
        <translation>Stop recording the port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="213"/>
        <source>&amp;Экспорт видимого</source>
        <translation>&amp;Export what is in view</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="214"/>
        <source>Вызовы в CSV…</source>
        <translation>Calls as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="215"/>
        <source>События в CSV…</source>
        <translation>Events as CSV…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="216"/>
        <source>Временную диаграмму в PNG или SVG…</source>
        <translation>Timeline as PNG or SVG…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="218"/>
        <source>В&amp;ыход</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="221"/>
        <source>&amp;Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="222"/>
        <source>Следовать за &amp;новым</source>
        <translation>&amp;Follow the newest</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="227"/>
        <source>Крупнее</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="229"/>
        <source>Мельче</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="231"/>
        <source>Вся запись</source>
        <translation>Whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="234"/>
        <source>Коды в HEX (иначе BIN)</source>
        <translation>Codes in HEX (else BIN)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="237"/>
        <source>Нумерация каналов АТС (иначе ОРБИ-7)</source>
        <translation>Exchange channel numbering (else ОРБИ-7)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="241"/>
        <source>&amp;Анализ</source>
        <translation>&amp;Analysis</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="242"/>
        <source>Вариант сигнализации…</source>
        <translation>Signalling variant…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="243"/>
        <source>Вариант Q.421 (встроенный)</source>
        <translation>Q.421 variant (built in)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="245"/>
        <source>Подавление дребезга…</source>
        <translation>Glitch persistence…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="247"/>
        <source>&amp;Переход</source>
        <translation>&amp;Go</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="253"/>
        <source>Следующая аномалия</source>
        <translation>Next anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="254"/>
        <source>Предыдущая аномалия</source>
        <translation>Previous anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="255"/>
        <source>Следующий неудачный вызов</source>
        <translation>Next failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="256"/>
        <source>Предыдущий неудачный вызов</source>
        <translation>Previous failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="257"/>
        <source>Следующая потеря связи</source>
        <translation>Next link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="258"/>
        <source>Предыдущая потеря связи</source>
        <translation>Previous link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="260"/>
        <source>К каналу…</source>
        <translation>To channel…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="261"/>
        <source>Ко времени…</source>
        <translation>To time…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="263"/>
        <source>&amp;Справка</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="264"/>
        <location filename="MainWindow.cpp" line="380"/>
        <source>Клавиши</source>
        <translation>Keys</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="266"/>
        <location filename="MainWindow.cpp" line="408"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="293"/>
        <source>нет данных от блока</source>
        <translation>no data from the unit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="307"/>
        <source>аномалия</source>
        <translation>anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="328"/>
        <source>Дальше такого нет</source>
        <translation>None further on</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="328"/>
        <source>Раньше такого нет</source>
        <translation>None earlier</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="352"/>
        <source>К каналу</source>
        <translation>To channel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="352"/>
        <source>Канал (таймслот):</source>
        <translation>Channel (timeslot):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="363"/>
        <source>Ко времени</source>
        <translation>To time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="363"/>
        <source>Время (ЧЧ:ММ[:СС] в день курсора или ГГГГ-ММ-ДД ЧЧ:ММ[:СС]):</source>
        <translation>Time (HH:MM[:SS] on the cursor&apos;s day, or YYYY-MM-DD HH:MM[:SS]):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="369"/>
        <source>%1: вне записи</source>
        <translation>%1: outside the recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="369"/>
        <source>%1: не время</source>
        <translation>%1: not a time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="383"/>
        <source>крупнее / мельче, около курсора</source>
        <translation>zoom in / out, about the cursor</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="384"/>
        <source>колесо мыши</source>
        <translation>mouse wheel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="384"/>
        <source>крупнее / мельче, около мыши</source>
        <translation>zoom in / out, about the mouse</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="385"/>
        <source>вся запись</source>
        <translation>whole recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="386"/>
        <source>сдвиг на пятую часть / на экран</source>
        <translation>pan by a fifth / by a screen</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="387"/>
        <source>начало / конец записи</source>
        <translation>start / end of the recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="388"/>
        <source>следовать за новым</source>
        <translation>follow the newest</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="389"/>
        <source>следующая / предыдущая аномалия</source>
        <translation>next / previous anomaly</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="390"/>
        <source>следующий / предыдущий неудачный вызов</source>
        <translation>next / previous failed call</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="391"/>
        <source>следующая / предыдущая потеря связи</source>
        <translation>next / previous link loss</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="392"/>
        <source>к каналу</source>
        <translation>to a channel</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="393"/>
        <source>ко времени</source>
        <translation>to a time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="394"/>
        <source>щелчок</source>
        <translation>click</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="394"/>
        <source>курсор в это время</source>
        <translation>cursor to that time</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="395"/>
        <source>открыть запись</source>
        <translation>open a recording</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="409"/>
        <source>&lt;p&gt;&lt;b&gt;Slotwatch %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Сигнализация по выделенному каналу (CAS) потока E1: коды, вызовы R2, временная диаграмма и статистика, из записи или с блока ОРБИ-7.&lt;/p&gt;&lt;p&gt;Свободная программа: GNU General Public License, версия 3 или более поздняя. Без каких-либо гарантий.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Slotwatch %1&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Channel-associated signalling (CAS) of an E1 line: codes, R2 calls, timeline and statistics, from a recording or from an ОРБИ-7 unit.&lt;/p&gt;&lt;p&gt;Free software: GNU General Public License, version 3 or later. Without any warranty.&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="435"/>
        <location filename="MainWindow.cpp" line="493"/>
        <source>оба направления</source>
        <translation>both directions</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="441"/>
        <source>любой исход</source>
        <translation>any outcome</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="446"/>
        <source>только с аномалиями</source>
        <translation>with anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="494"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="495"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="497"/>
        <source>все события</source>
        <translation>all events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="498"/>
        <source>без смен кодов</source>
        <translation>without code changes</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="499"/>
        <source>только состояния</source>
        <translation>states only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="500"/>
        <source>только аномалии</source>
        <translation>anomalies only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="501"/>
        <source>только вызовы</source>
        <translation>calls only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="502"/>
        <source>только связь с блоком</source>
        <translation>link to the unit only</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="554"/>
        <source>НЕТ ДАННЫХ</source>
        <translation>NO DATA</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="572"/>
        <source>НЕТ СОЕДИНЕНИЯ</source>
        <translation>NO CONNECTION</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="572"/>
        <source>ЕСТЬ СОЕДИНЕНИЕ</source>
        <translation>CONNECTED</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="578"/>
        <source>В записи: блок молчал</source>
        <translation>Recorded: unit silent</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="578"/>
        <source>В записи: блок отвечал</source>
        <translation>Recorded: unit answered</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="607"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="608"/>
        <source>Отвечено</source>
        <translation>Answered</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="608"/>
        <source>ASR, %</source>
        <translation>ASR, %</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="609"/>
        <source>Подтв. ср/макс, мс</source>
        <translation>Ack. mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="609"/>
        <source>Ответ ср/макс, мс</source>
        <translation>Answer mean/max, ms</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="610"/>
        <source>Блокировка, с</source>
        <translation>Blocked, s</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="610"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="611"/>
        <source>Потери связи</source>
        <translation>Link losses</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="620"/>
        <source>всего</source>
        <translation>total</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="720"/>
        <source>Вариант сигнализации</source>
        <translation>Signalling variant</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="721"/>
        <source>Варианты (*.toml);;Все файлы (*)</source>
        <translation>Variants (*.toml);;All files (*)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="737"/>
        <source>Подавление дребезга</source>
        <translation>Glitch persistence</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="738"/>
        <source>Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):</source>
        <translation>A code change that reverts within this time is a glitch (ms, 0: none):</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="747"/>
        <source>Следить за портом</source>
        <translation>Watch port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="754"/>
        <source>Устройство:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="756"/>
        <location filename="MainWindow.cpp" line="762"/>
        <source>Выбрать…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="761"/>
        <source>новый файл с датой в %1</source>
        <translation>a new dated file in %1</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="770"/>
        <source>Записывать в:</source>
        <translation>Record to:</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="774"/>
        <source>Последовательный порт</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="787"/>
        <source>Записывать в</source>
        <translation>Record to</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="789"/>
        <source>Записи Slotwatch (*.rec *.slotwatch)</source>
        <translation>Slotwatch recordings (*.rec *.slotwatch)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="830"/>
        <source>Экспорт вызовов</source>
        <translation>Export calls</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="830"/>
        <location filename="MainWindow.cpp" line="843"/>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="843"/>
        <source>Экспорт событий</source>
        <translation>Export events</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="855"/>
        <source>Экспорт временной диаграммы</source>
        <translation>Export timeline</translation>
    </message>
    <message>
        <location filename="MainWindow.cpp" line="856"/>
        <source>PNG (*.png);;SVG (*.svg)</source>
        <translation>PNG (*.png);;SVG (*.svg)</translation>
    </message>
</context>
<context>
    <name>TTimelineView</name>
    <message>
        <location filename="TimelineView.cpp" line="300"/>
        <source>Нечего показать: в записи нет каналов с событиями</source>
        <translation>Nothing to show: no channel of the recording has events</translation>
    </message>
    <message>
        <location filename="TimelineView.cpp" line="298"/>
        <source>Откройте запись (Файл ▸ Открыть) или порт</source>
        <translation>Open a recording (File ▸ Open) or a port</translation>
    </message>
</context>
<context>
    <name>TWindowController</name>
    <message>
        <location filename="Controller.cpp" line="51"/>
        <source>%1: нет такого устройства</source>
        <translation>%1: no such device</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="53"/>
        <source>%1: нет доступа (входит ли пользователь в группу-владельца, например dialout?)</source>
        <translation>%1: permission denied (is the user in the group that owns it, e.g. dialout?)</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="57"/>
        <source>%1 занят другой программой</source>
        <translation>%1 is in use by another program</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="59"/>
        <source>%1 — не последовательный порт</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="61"/>
        <source>порт %1 пропал (отключён?)</source>
        <translation>the port %1 is gone (unplugged?)</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="63"/>
        <source>порт %1 отказал: связь прервана или запись не идёт</source>
        <translation>the port %1 failed: it hung up or refuses to be written</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="66"/>
        <source>%1 не удаётся настроить на 9600 8N1</source>
        <translation>%1 cannot be set up as a serial port at 9600 8N1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="184"/>
        <source>Читаю %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="264"/>
        <source>%1, запись в %2</source>
        <translation>%1, recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="266"/>
        <source> — %1 вызовов, %2 событий</source>
        <translation> — %1 calls, %2 events</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="268"/>
        <source>, запись растёт</source>
        <translation>, recording grows</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="282"/>
        <source>Не открыто: %1</source>
        <translation>Not opened: %1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="308"/>
        <source>Не удалось создать папку %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="364"/>
        <location filename="Controller.cpp" line="399"/>
        <source>%1: опрос прекращён. %2</source>
        <translation>%1: polling stopped. %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="365"/>
        <location filename="Controller.cpp" line="407"/>
        <source>%1: опрос прекращён, ничего не записано</source>
        <translation>%1: polling stopped, nothing recorded</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="372"/>
        <source>%1: опрос блока, запись в %2</source>
        <translation>%1: polling the unit, recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="373"/>
        <source>%1: запись в %2</source>
        <translation>%1: recording to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="402"/>
        <source>%1: запись закончена, %2</source>
        <translation>%1: recording ended, %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="409"/>
        <source>%1: записано в %2</source>
        <translation>%1: recorded to %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="450"/>
        <source>Не удалось записать %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <location filename="Controller.cpp" line="452"/>
        <source>Записано: %1</source>
        <translation>Written: %1</translation>
    </message>
</context>
<context>
    <name>Tables</name>
    <message>
        <location filename="Tables.cpp" line="375"/>
        <source>№</source>
        <translation>No.</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="264"/>
        <source>входящий</source>
        <translation>incoming</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="266"/>
        <source>исходящий</source>
        <translation>outgoing</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="267"/>
        <source>встречный</source>
        <translation>both</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="275"/>
        <source>отвечен</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="276"/>
        <source>без ответа</source>
        <translation>unanswered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="277"/>
        <source>неудачный</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="278"/>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="376"/>
        <location filename="Tables.cpp" line="488"/>
        <source>Канал (ТС)</source>
        <translation>Channel (TS)</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="377"/>
        <location filename="Tables.cpp" line="487"/>
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="378"/>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="380"/>
        <source>Подтв., мс</source>
        <translation>Ack., ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="381"/>
        <source>Ответ, мс</source>
        <translation>Answer, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="383"/>
        <source>Разговор, мс</source>
        <translation>Conversation, ms</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="384"/>
        <source>Разъединил</source>
        <translation>Cleared by</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="385"/>
        <source>Исход</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="386"/>
        <source>Аномалии</source>
        <translation>Anomalies</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="411"/>
        <source>вызывающий</source>
        <translation>calling</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="412"/>
        <source>вызываемый</source>
        <translation>called</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="279"/>
        <location filename="Tables.cpp" line="414"/>
        <source>идёт</source>
        <translation>under way</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="485"/>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="486"/>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="489"/>
        <source>Было</source>
        <translation>Old</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="490"/>
        <source>Стало</source>
        <translation>New</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="491"/>
        <source>Подробности</source>
        <translation>Detail</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="517"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="518"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
</context>
<context>
    <name>Words</name>
    <message>
        <location filename="Tables.cpp" line="32"/>
        <source>сеанс</source>
        <translation>session</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="33"/>
        <source>начальный код</source>
        <translation>initial code</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="34"/>
        <source>код</source>
        <translation>code</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="35"/>
        <source>потеря цикловой синхронизации</source>
        <translation>alignment lost</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="36"/>
        <source>синхронизация восстановлена</source>
        <translation>alignment regained</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="37"/>
        <source>авария сверхцикла</source>
        <translation>multiframe alarm on</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="38"/>
        <source>авария снята</source>
        <translation>multiframe alarm off</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="39"/>
        <source>потеря связи</source>
        <translation>link lost</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="40"/>
        <source>связь восстановлена</source>
        <translation>link regained</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="41"/>
        <source>отказ порта</source>
        <translation>port failed</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="42"/>
        <source>отброшено</source>
        <translation>discarded</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="43"/>
        <source>неисправность блока</source>
        <translation>unit fault</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="44"/>
        <source>состояние</source>
        <translation>state</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="45"/>
        <source>аномалия</source>
        <translation>anomaly</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="46"/>
        <source>тарифный импульс</source>
        <translation>metering pulse</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="47"/>
        <source>вызов</source>
        <translation>call</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="48"/>
        <source>не известно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="49"/>
        <source>свободен</source>
        <translation>idle</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="50"/>
        <source>занят</source>
        <translation>seized</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="51"/>
        <source>занятие подтверждено</source>
        <translation>seizure acknowledged</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="52"/>
        <source>ответ</source>
        <translation>answered</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="53"/>
        <source>отбой Б</source>
        <translation>clear-back</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="54"/>
        <source>отбой А</source>
        <translation>clear-forward</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="55"/>
        <source>контроль разъединения</source>
        <translation>release guard</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="56"/>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="57"/>
        <source>неожиданный сигнал</source>
        <translation>unexpected signal</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="58"/>
        <source>запасные биты</source>
        <translation>spare bits</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="59"/>
        <source>дребезг</source>
        <translation>glitch</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="60"/>
        <source>нет подтверждения</source>
        <translation>acknowledge timeout</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="61"/>
        <source>занятие при блокировке</source>
        <translation>seized while blocked</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="62"/>
        <source>встречное занятие</source>
        <translation>dual seizure</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="63"/>
        <source>приём</source>
        <translation>receive</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="64"/>
        <source>передача</source>
        <translation>transmit</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="65"/>
        <source>вызывающий</source>
        <translation>calling</translation>
    </message>
    <message>
        <location filename="Tables.cpp" line="66"/>
        <source>вызываемый</source>
        <translation>called</translation>
    </message>
</context>
</TS>
