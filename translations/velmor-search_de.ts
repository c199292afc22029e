<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>VelmorSearch</name>
    <message>
        <source>Select Folder</source>
        <translation>Ordner auswählen</translation>
    </message>
    <message>
        <source>Enter search string (case-insensitive)</source>
        <translation>Suchtext eingeben (Groß-/Kleinschreibung wird ignoriert)</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>📄 %@</source>
        <extracomment>a result row&apos;s first line: the file&apos;s name</extracomment>
        <translation>📄 %@</translation>
    </message>
    <message>
        <source>📁 %@</source>
        <extracomment>a result row&apos;s second line: the file&apos;s full path</extracomment>
        <translation>📁 %@</translation>
    </message>
    <message>
        <source>🔢 Line %lld: %@</source>
        <extracomment>a line hit: the line&apos;s number, then its text</extracomment>
        <translation>🔢 Zeile %lld: %@</translation>
    </message>
    <message>
        <source>✅ Match found in file name</source>
        <translation>✅ Treffer im Dateinamen</translation>
    </message>
    <message>
        <source>Results</source>
        <extracomment>the result list&apos;s name for assistive technology</extracomment>
        <translation>Ergebnisse</translation>
    </message>
    <message>
        <source>The search ran out of memory and ended early.</source>
        <extracomment>a message after a search that memory was too short for</extracomment>
        <translation>Der Suche ging der Arbeitsspeicher aus; sie wurde vorzeitig beendet.</translation>
    </message>
    <message>
        <source>The search ran out of open files and ended early.</source>
        <extracomment>a message after a search that could open no more files or folders (the limit on open files)</extracomment>
        <translation>Die Suche konnte keine weiteren Dateien öffnen und wurde vorzeitig beendet.</translation>
    </message>
    <message>
        <source>Hits in the list, found before it ended: %1</source>
        <extracomment>under the message after a search that ended early: how many hits the list holds</extracomment>
        <translation>Treffer in der Liste, gefunden bevor sie endete: %1</translation>
    </message>
</context>
</TS>
