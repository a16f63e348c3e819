"""A Markdown file as the documents' checks read it, from markdown-it's tokens (CommonMark with
GitHub's tables), each with the line of the source it came from: headings, links and images,
HTML anchors, inline code spans, code blocks, and the lines outside code blocks (the prose)."""

import re
import unicodedata

from markdown_it import MarkdownIt

_parser = MarkdownIt("commonmark").enable("table")


def slug(heading):
    """The anchor GitHub gives a heading's text: lower case, punctuation dropped, blanks to hyphens."""
    kept = []
    for ch in heading.strip().lower():
        category = unicodedata.category(ch)
        if ch in " -_" or category[0] in "LN" or category == "Mn":
            kept.append("-" if ch == " " else ch)
    return "".join(kept)


class Page:
    def __init__(self, text):
        self.lines = text.split("\n")
        self.headings = []  # (line, text as shown)
        self.anchors = set()
        self.links = []  # (line, target, alt text for an image, None for a link)
        self.spans = []  # (line, inline code)
        self.blocks = []  # (first line, language, [(line, text)])
        self.tables = []  # [(line, [cell source])], the header row first
        in_code = set()
        counts = {}
        tokens = _parser.parse(text)
        for i, token in enumerate(tokens):
            if token.type in ("fence", "code_block") and token.map:
                first = token.map[0] + 1
                body = token.content.split("\n")
                if body and body[-1] == "":
                    body.pop()
                start = first + 1 if token.type == "fence" else first
                self.blocks.append((first, token.info.strip().split(" ")[0].lower() if token.type == "fence" else "",
                                    [(start + k, line) for k, line in enumerate(body)]))
                in_code.update(range(token.map[0] + 1, token.map[1] + 1))
            elif token.type == "html_block":
                self._html(token.content)
            elif token.type == "inline" and token.map:
                line = token.map[0] + 1
                shown = []
                link_text = None
                for child in token.children or []:
                    if child.type in ("softbreak", "hardbreak"):
                        line += 1
                    elif child.type in ("text", "code_inline"):
                        shown.append(child.content)
                        if child.type == "code_inline":
                            self.spans.append((line, child.content.strip()))
                    elif child.type == "link_open":
                        self.links.append((line, child.attrs.get("href", ""), None))
                    elif child.type == "image":
                        self.links.append((line, child.attrs.get("src", ""), child.content))
                    elif child.type == "html_inline":
                        self._html(child.content)
                del link_text
                if i > 0 and tokens[i - 1].type == "heading_open":
                    text_shown = "".join(shown)
                    self.headings.append((token.map[0] + 1, text_shown))
                    base = slug(text_shown)
                    n = counts.get(base, 0)
                    counts[base] = n + 1
                    self.anchors.add(base if n == 0 else f"{base}-{n}")
            elif token.type == "tr_open" and token.map:
                row, j = [], i + 1
                while tokens[j].type != "tr_close":
                    if tokens[j].type == "inline":
                        row.append(tokens[j].content.strip())
                    j += 1
                if tokens[i - 1].type == "thead_open":
                    self.tables.append([])
                if self.tables:
                    self.tables[-1].append((token.map[0] + 1, row))
        self.prose = [(n, line) for n, line in enumerate(self.lines, 1) if n not in in_code]

    def _html(self, html):
        for m in re.finditer(r'(?:id|name)="([^"]+)"', html):
            self.anchors.add(m.group(1))


def read(path):
    with open(path, encoding="utf-8") as f:
        return Page(f.read())
