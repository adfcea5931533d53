# Writes a copy of a voice source that belongs to another language: IN, OUT, CODE.
file(READ ${IN} text)
string(REGEX REPLACE "\nlanguage [0-9]+\n" "\nlanguage ${CODE}\n" text "${text}")
file(WRITE ${OUT} "${text}")
