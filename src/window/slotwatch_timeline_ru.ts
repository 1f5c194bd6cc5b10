<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>Timeline</name>
    <message>
        <location filename="../timeline/Draw.cpp" line="29"/>
        <source>unknown</source>
        <translation>не известно</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="30"/>
        <source>idle</source>
        <translation>свободен</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="31"/>
        <source>seized</source>
        <translation>занят</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="32"/>
        <source>seizure-acknowledged</source>
        <translation>занятие подтверждено</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="33"/>
        <source>answered</source>
        <translation>ответ</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="34"/>
        <source>clear-back</source>
        <translation>отбой Б</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="35"/>
        <source>clear-forward</source>
        <translation>отбой А</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="36"/>
        <source>release-guard</source>
        <translation>контроль разъединения</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="37"/>
        <source>blocked</source>
        <translation>блокировка</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="38"/>
        <source>unanswered</source>
        <translation>без ответа</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="39"/>
        <source>failed</source>
        <translation>неудачный</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="40"/>
        <source>in-progress</source>
        <translation>идёт</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="446"/>
        <source>link lost</source>
        <translation>нет связи</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="549"/>
        <source>session %1</source>
        <translation>сеанс %1</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="566"/>
        <source>timeslot · channel</source>
        <translation>таймслот · канал</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="581"/>
        <source>rx</source>
        <translation>пр</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="582"/>
        <source>tx</source>
        <translation>пер</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="607"/>
        <source>%1 channels</source>
        <translation>каналов: %1</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="662"/>
        <source>anomaly, with its text</source>
        <translation>аномалия и её описание</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="666"/>
        <source>link lost: no data from the unit</source>
        <translation>нет связи: от блока нет данных</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="670"/>
        <source>call: its number and outcome</source>
        <translation>вызов: номер и исход</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="676"/>
        <source>rx/tx: code a b c d received (ПР) / sent (ПЕР)</source>
        <translation>пр/пер: код a b c d принятый (ПР) / переданный (ПЕР)</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="677"/>
        <source>codes: shown at up to 1 s per pixel</source>
        <translation>коды: видны при масштабе до 1 с на пиксель</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="688"/>
        <source>Okabe–Ito colours: apart for colour-blind readers and in grey print; blocked is hatched too; white: state not known.</source>
        <translation>Цвета Окабэ–Ито: различимы при нарушениях цветового зрения и в сером; блокировка ещё и заштрихована; белый: состояние не известно.</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="693"/>
        <source>1 pixel = %1. Each row: dark bars, the share of time busy (and of the range beside the label); ticks, failed (orange) and unanswered (blue) calls; anomalies counted.</source>
        <translation>1 пиксель = %1. В каждой строке: тёмные полосы — доля времени занятости (и за весь диапазон — у подписи); штрихи — неудачные (оранжевые) и оставшиеся без ответа (синие) вызовы; число аномалий.</translation>
    </message>
    <message>
        <location filename="../timeline/Draw.cpp" line="698"/>
        <source>1 pixel = %1. A state shorter than a pixel is merged: its pixel shows the state that fills most of it (blocked always shows).</source>
        <translation>1 пиксель = %1. Состояние короче пикселя сливается: пиксель показывает состояние, занимающее большую его часть (блокировка видна всегда).</translation>
    </message>
</context>
</TS>
