<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TMainWindow</name>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="57"/>
        <source>все каналы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="101"/>
        <source>Курсор:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="104"/>
        <source>Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; 0: вся запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="125"/>
        <location filename="../../src/window/MainWindow.cpp" line="481"/>
        <source>Вызовы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="126"/>
        <source>События</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="130"/>
        <source>Статистика</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="180"/>
        <source>&amp;Файл</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="181"/>
        <source>&amp;Открыть запись…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="183"/>
        <source>Открыть запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="184"/>
        <source>Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="189"/>
        <source>Недавние</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="191"/>
        <source>Следить за &amp;портом…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="192"/>
        <source>Остановить запись с порта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="195"/>
        <source>&amp;Экспорт видимого</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="196"/>
        <source>Вызовы в CSV…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="197"/>
        <source>События в CSV…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="198"/>
        <source>Временную диаграмму в PNG или SVG…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="201"/>
        <source>В&amp;ыход</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="204"/>
        <source>&amp;Вид</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="205"/>
        <source>Следовать за &amp;новым</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="210"/>
        <source>Вся запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="212"/>
        <source>Коды в HEX (иначе BIN)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="215"/>
        <source>Нумерация каналов АТС (иначе ОРБИ-7)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="219"/>
        <source>&amp;Анализ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="220"/>
        <source>Вариант сигнализации…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="221"/>
        <source>Вариант Q.421 (встроенный)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="226"/>
        <source>Подавление дребезга…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="237"/>
        <location filename="../../src/window/MainWindow.cpp" line="282"/>
        <source>оба направления</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="243"/>
        <source>любой исход</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="248"/>
        <source>только с аномалиями</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="283"/>
        <source>приём</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="284"/>
        <source>передача</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="286"/>
        <source>все события</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="287"/>
        <source>без смен кодов</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="288"/>
        <source>только состояния</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="289"/>
        <source>только аномалии</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="290"/>
        <source>только вызовы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="291"/>
        <source>только связь с блоком</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="352"/>
        <source>Читаю %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="404"/>
        <source>%1, запись в %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="405"/>
        <source> — %1 вызовов, %2 событий</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="407"/>
        <source>, запись растёт</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="423"/>
        <source>Не открыто: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="447"/>
        <source>НЕТ ДАННЫХ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="465"/>
        <source>НЕТ СОЕДИНЕНИЯ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="465"/>
        <source>ЕСТЬ СОЕДИНЕНИЕ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="481"/>
        <source>Канал (ТС)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="481"/>
        <source>Отвечено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="482"/>
        <source>ASR, %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="482"/>
        <source>Подтв. ср/макс, мс</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="482"/>
        <source>Ответ ср/макс, мс</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="483"/>
        <source>Блокировка, с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="483"/>
        <source>Аномалии</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="483"/>
        <source>Потери связи</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="493"/>
        <source>всего</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="591"/>
        <source>Вариант сигнализации</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="592"/>
        <source>Варианты (*.toml);;Все файлы (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="609"/>
        <source>Подавление дребезга</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="610"/>
        <source>Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="621"/>
        <source>Следить за портом</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="625"/>
        <source>устройство:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="628"/>
        <source>новый файл в %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="635"/>
        <source>Записывать в:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="661"/>
        <source>Не удалось создать папку %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="672"/>
        <source>Не найдена программа slotwatch-trace, которая опрашивает блок</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="695"/>
        <source>Не удалось запустить slotwatch-trace: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="700"/>
        <source>%1: опрос блока, запись в %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="701"/>
        <source>%1: запись в %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="716"/>
        <source>%1: опрос прекращён. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="716"/>
        <source>(нет сообщения)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="719"/>
        <source>%1: запись закончена, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="744"/>
        <source>Не удалось записать %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="760"/>
        <source>Экспорт вызовов</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="760"/>
        <location filename="../../src/window/MainWindow.cpp" line="773"/>
        <source>CSV (*.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="773"/>
        <source>Экспорт событий</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="780"/>
        <source>Экспорт временной диаграммы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/MainWindow.cpp" line="781"/>
        <source>PNG (*.png);;SVG (*.svg)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TTimelineView</name>
    <message>
        <location filename="../../src/window/TimelineView.cpp" line="155"/>
        <source>Нечего показать: в записи нет каналов с событиями</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../../src/window/TimelineView.cpp" line="156"/>
        <source>Откройте запись (Файл ▸ Открыть) или порт</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
