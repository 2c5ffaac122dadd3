# Turns the option lists of a program's --help into man page entries (.TP), for scripts/man-page.sh.
# The help's layout (solvane-render's THelpFormatter, and solvane's own): a section title such as
# "Options:" or "Positionals:" at the start of a line; each entry two blanks in, the option with its value
# and notes, then its description from column 31 on, on the same line when two blanks are left between
# them, else on the next; the description's further lines indented 30 blanks. Everything before the first
# section (the description, the usage line) and the list of subcommands are left out: the man page says
# those in words of its own.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    return text
}
function flush() {
    if (name == "") return
    split(name, words, " ")
    rest = substr(name, length(words[1]) + 1)
    printf ".TP\n\\fB%s\\fR%s\n", roff(words[1]), roff(rest)
    if (description != "") {
        line = roff(description)
        if (line ~ /^[.']/) line = "\\&" line
        print line
    }
    name = ""
    description = ""
}
/^[A-Za-z][A-Za-z ]*:$/ {
    flush()
    listing = ($0 == "Options:" || $0 == "Positionals:")
    next
}
!listing { next }
/^                              [^ ]/ {
    text = substr($0, 31)
    description = description == "" ? text : description " " text
    next
}
/^  [^ ]/ {
    flush()
    entry = substr($0, 3)
    if (length($0) > 30 && substr($0, 29, 2) == "  " && substr($0, 31, 1) != " ") {
        name = substr($0, 3, 26)
        sub(/ +$/, "", name)
        description = substr($0, 31)
    } else {
        name = entry
        sub(/ +$/, "", name)
    }
    next
}
{ flush() }
END { flush() }
