# A backslash takes the next character as it is, outside quotes.
probeArgs 1 2.5 a\tb c\\d
probeArgs 1 2.5 a\ b \"q\"
# Inside double quotes a backslash is an ordinary character.
probeArgs 1 2.5 "a\tb" "c d"
probeArgs 1 2.5 "a\"b" x
# A trailing backslash is refused.
probeArgs 1 2.5 ab\
# Single quotes keep everything.
probeArgs 1 2.5 'a "b" c' 'd\e'
# A '#' inside a line is part of a word.
probeArgs 1 2.5 x#y #z
   # an indented comment
# Blanks, commas and parentheses separate words.
probeArgs(3, 4.5, "s t", p)
probeArgs 3,,4.5,s,,p
# Macros (PROBE_X is set in the environment): an undefined one is an
# error and the command does not run.
probeArgs 1 2.5 $(PROBE_UNDEFINED) x
probeArgs 1 2.5 $(PROBE_X) ${PROBE_X}
probeArgs 1 2.5 "$(PROBE_X) there" '$(PROBE_X)'
probeArgs 1 2.5 $(PROBE_UNDEFINED=fallback) x
probeArgs 1 2.5 '$(PROBE_UNDEFINED)' x
probeArgs 1 2.5 \$(PROBE_X) x
# Numbers: an empty one reads 0; C prefixes; wrapping; bad ones refused.
probeArgs "" "" e f
probeArgs 0x10 1e3 hex exp
probeArgs 010 -0.5 octal negative
probeArgs 4294967295 0 wraps to -1
probeArgs 1x 2 bad int
probeArgs 1 2y bad double
# Output redirection of one command.
probeArgs 5 6 to-file p > probe-out.txt
probeShow probe-out.txt
probeArgs 7 8 appended p >> probe-out.txt
probeShow probe-out.txt
# Unknown commands.
noSuchCommand 1 2
# Another script, included.
< iocshInclude.cmd
probeArgs 10 10 after include
