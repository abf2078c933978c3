#!/usr/bin/python3
"""Keeps docs/api.md true to the headers.

  api_page.py code DOC OUT            writes the page's C++ blocks as one program to OUT
  api_page.py messages DOC HEADER...  compares the page's table of messages with the headers

code: each ```cpp block becomes the body of one function, its #include lines move to the top,
and main calls the functions in page order. The blocks state their claims with assert, which
stays on whatever the build type.

messages: every message a header can throw must be in the table, with the type it is thrown
as, and every message in the table must be one a header can throw. A message is a string
literal inside a throw, a literal of the form "name: text" that a header hands to a throw of a
variable, or a name that a header hands on (such as "matadd") followed by the ": text" literal
that a throw appends to it. A throw that composes more (a setting's name and range between its
literals) is listed with the parts it fills in as <words> in angle brackets: "Classifier:
<setting> must be a finite number in <range>".
"""
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
THROW = re.compile(r'throw\s+std::(\w+)\((.*?)\);', re.S)
MESSAGE_SHAPED = re.compile(r'^\w[\w:.]*: \S')


def code_blocks(page):
    return re.findall(r'^```cpp\n(.*?)^```$', page, re.S | re.M)


def write_program(page, out_path):
    blocks = code_blocks(page)
    if not blocks:
        sys.exit('api_page.py: no ```cpp block in the page')
    includes = ['#undef NDEBUG', '#include <cassert>']
    functions = []
    for number, block in enumerate(blocks, 1):
        body = []
        for line in block.splitlines():
            if line.startswith('#include'):
                if line not in includes:
                    includes.append(line)
            else:
                body.append('    ' + line if line else '')
        functions.append('void block_%d() {\n%s\n}\n' % (number, '\n'.join(body).strip('\n')))
    calls = ''.join('    block_%d();\n' % number for number in range(1, len(blocks) + 1))
    program = ('// Made by tests/docs/api_page.py from docs/api.md; edit the page, not this file.\n'
               + '\n'.join(includes) + '\n\nnamespace {\n\n' + '\n'.join(functions)
               + '\n}  // namespace\n\nint main() {\n' + calls + '    return 0;\n}\n')
    with open(out_path, 'w') as out:
        out.write(program)


def documented_messages(page):
    """Message -> exception type, from the rows of the table under '## Exceptions'."""
    section = page.split('## Exceptions', 1)[1].split('\n## ', 1)[0]
    table = {}
    for row in re.findall(r'^\| `(.+?)` \| `std::(\w+)` \|', section, re.M):
        table[row[0]] = row[1]
    return table


def header_messages(header_paths):
    """The messages the headers throw: {message: type} for the whole ones, and for the composed
    ones (name + ": text") a list of (names of the headers, ": text", type)."""
    whole, composed = {}, []
    codes = []
    for path in header_paths:
        with open(path) as header:
            codes.append(re.sub(r'//[^\n]*', '', header.read()))
    # A name may be defined in one header (a model's name) and handed on in another.
    names = {text.replace('\\"', '"') for code in codes for text in LITERAL.findall(code)
             if re.fullmatch(r'[\w:]+', text)}
    for code in codes:
        literals = [text.replace('\\"', '"') for text in LITERAL.findall(code)]
        passed_on = None  # the type of a throw std::X(variable), whose text comes from elsewhere
        for kind, arguments in THROW.findall(code):
            found = LITERAL.findall(arguments)
            if not found:
                passed_on = kind
            elif arguments.strip().startswith('"'):
                whole[found[0]] = kind
            elif len(found) == 1 or arguments.rstrip().endswith('"'):
                composed.append((names, found[-1], kind))
            else:
                composed.append((names, tuple(found), kind))
        for text in literals:
            if passed_on and MESSAGE_SHAPED.match(text) and text not in whole:
                whole[text] = passed_on
    return whole, composed


def composed_match(message, names, text):
    """Whether a composed throw gives the message: a name, then ": text" (its one literal, or the
    last, at the end); or, for a throw of several literals and more between them, the literals in
    order with a <word> of the page where each value goes."""
    if isinstance(text, str):
        return message.endswith(text) and message[:-len(text)] in names
    pattern = '(?:%s)' % '|'.join(map(re.escape, sorted(names))) + '<[\\w ]+>'.join(map(re.escape, text)) + '<[\\w ]+>'
    return re.fullmatch(pattern, message) is not None


def check_messages(page, header_paths):
    table = documented_messages(page)
    whole, composed = header_messages(header_paths)
    faults = [] if table else ['no table of messages under "## Exceptions"']
    for message, kind in sorted(table.items()):
        thrown = [whole[message]] if message in whole else [
            k for names, text, k in composed if composed_match(message, names, text)]
        if not thrown:
            faults.append('the page lists a message no header throws: ' + message)
        elif thrown[0] != kind:
            faults.append('the page says std::%s for "%s"; the header throws std::%s' % (kind, message, thrown[0]))
    for message in sorted(set(whole) - set(table)):
        faults.append('a header throws a message the page does not list: ' + message)
    for names, text, _ in composed:
        if not any(composed_match(message, names, text) for message in table):
            shown = text if isinstance(text, str) else '...'.join(text)
            faults.append('a header throws "NAME%s"; the page lists it for no name' % shown)
    for fault in faults:
        print('api_page.py: ' + fault, file=sys.stderr)
    return 1 if faults else 0


def main(argv):
    if len(argv) < 4 or argv[1] not in ('code', 'messages'):
        sys.exit('usage: api_page.py code DOC OUT | api_page.py messages DOC HEADER...')
    with open(argv[2]) as doc:
        page = doc.read()
    if argv[1] == 'code':
        write_program(page, argv[3])
        return 0
    return check_messages(page, argv[3:])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
