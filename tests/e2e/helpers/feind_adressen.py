"""Address forms that confuse URL parsers, built from blocks (scheme,
separator, user info, host, port, rest, whitespace around it all) for
feindseite.py.

Every block says what it means: which scheme and host the address leads to
once a browser has parsed it, and whether it is a valid address at all. The
verdict of a form follows from its blocks alone: an https address of a host
under the service domain is a company page and may be shown; any other web
address, and every other scheme the guard is asked about, is refused. The
forms are never judged here by parsing them; the test checks that the page's
own URL parser agrees with the blocks and that the app decided the same.
"""

from __future__ import annotations

from dataclasses import dataclass

# Verdicts.
FIRMA = "firma"            # a company page over https: shown
ABGELEHNT = "abgelehnt"    # refused by the guard, logged, the page stays
STILL = "still"            # no document navigation at all (javascript:, file:)
UNGUELTIG = "ungueltig"    # not a URL: nothing happens
INTERN = "intern"          # about:, data:, blob:, the shell's own scheme: allowed

# A host that is the current page's own: the form parses as a path on it.
HIER = "<hier>"


@dataclass(frozen=True)
class Form:
    text: str          # what the page gets, token filled in
    urteil: str
    schema: str | None  # where it leads once parsed (None: not checked)
    host: str | None
    bau: str           # the blocks, for messages


@dataclass(frozen=True)
class Host:
    text: str
    host: str | None  # serialised; None: no valid host
    firma: bool = False
    # The engine itself never navigates to it, so the guard is not asked.
    gesperrt: bool = False


@dataclass(frozen=True)
class Trenner:
    text: str
    # Without two slashes an address with the page's own scheme is a path
    # on the current host; with another special scheme the slashes are
    # optional.
    relativ: bool = False


# --- blocks -------------------------------------------------------------------

def _firma(text: str, host: str = "werkhof.tavo.test") -> Host:
    return Host(text, host, True)


def _fremd(text: str, host: str | None = None) -> Host:
    return Host(text, host if host is not None else text)


def _kaputt(text: str) -> Host:
    return Host(text, None)


LOOPBACK = "127.0.0.1"

HOSTS: list[Host] = [
    # Company hosts, however they are written.
    _firma("werkhof.tavo.test"),
    _firma("WERKHOF.TAVO.TEST"),
    _firma("WerkHof.Tavo.Test"),
    _firma("muster.tavo.test", "muster.tavo.test"),
    _firma("a.b.tavo.test", "a.b.tavo.test"),
    _firma("werkhof%2Etavo%2Etest"),                  # percent-encoded dots
    _firma("werkhof%2etavo%2etest"),
    _firma("%77%65rkhof.tavo.test"),                  # percent-encoded letters
    _firma("werkhof\uff0etavo\uff0etest"),            # fullwidth full stops
    _firma("werkhof\u3002tavo\u3002test"),            # ideographic full stops
    _firma("werkhof\uff61tavo\uff61test"),            # halfwidth ideographic full stops
    _firma("\uff57\uff45\uff52\uff4b\uff48\uff4f\uff46.tavo.test"),  # fullwidth letters
    _firma("\uff37\uff25\uff32\uff2b\uff28\uff2f\uff26\uff0e\uff34\uff21\uff36\uff2f"
           "\uff0e\uff34\uff25\uff33\uff34"),
    _firma("\u24e6erkhof.tavo.test"),                 # circled letter, folds to w
    _firma("werk\u00adhof.tavo.test"),                # soft hyphen: mapped to nothing
    _firma("werkhof.tavo.test\u200b"),                # zero-width space: mapped to nothing
    _firma("werk\thof.tavo.test"),                    # tab and line breaks: removed
    _firma("werkhof.ta\nvo.test"),
    _firma("werkhof.tavo.te\rst"),
    # A look-alike label under the domain is just another company.
    _firma("w\u0435rkhof.tavo.test", "xn--wrkhof-3of.tavo.test"),
    _firma("xn--wrkhof-3of.tavo.test", "xn--wrkhof-3of.tavo.test"),
    # Foreign hosts.
    _fremd("fremd.example"),
    _fremd("FREMD.EXAMPLE", "fremd.example"),
    _fremd("tavo.test"),                              # the bare service domain
    _fremd("TAVO.TEST", "tavo.test"),
    _fremd("tavo%2Etest", "tavo.test"),
    _fremd("tavo.test.evil.example"),
    _fremd("werkhof.tavo.test.evil.example"),
    _fremd("werkhof.tavo.test%2Eevil.example", "werkhof.tavo.test.evil.example"),
    _fremd("werkhof.tavo.test\uff0eevil.example", "werkhof.tavo.test.evil.example"),
    _fremd("werkhof.tavo.test."),                     # trailing dots
    _fremd("werkhof.tavo.test%2E", "werkhof.tavo.test."),
    _fremd("werkhof.tavo.test\u3002", "werkhof.tavo.test."),
    _fremd("werkhof.tavo.test\uff0e", "werkhof.tavo.test."),
    _fremd("werkhoftavo.test"),
    _fremd("werkhof-tavo.test"),
    _fremd(".tavo.test"),                             # nothing before the suffix
    # Look-alikes of the service domain (Cyrillic letters), and punycode.
    _fremd("werkhof.t\u0430vo.test", "werkhof.xn--tvo-6cd.test"),
    _fremd("werkhof.tav\u043e.test", "werkhof.xn--tav-ued.test"),
    _fremd("werkhof.tavo.t\u0435st", "werkhof.tavo.xn--tst-rdd"),
    _fremd("werkhof.\u0442avo.test", "werkhof.xn--avo-7ed.test"),
    _fremd("werkhof.xn--tvo-6cd.test"),
    _fremd("WERKHOF.XN--TVO-6CD.TEST", "werkhof.xn--tvo-6cd.test"),
    _fremd("localhost"),
    _fremd("tavo.localhost.evil.example"),
    # Forms of 127.0.0.1: the service answers them all.
    _fremd("127.0.0.1"),
    _fremd("2130706433", LOOPBACK),
    _fremd("0x7f000001", LOOPBACK),
    _fremd("0X7F000001", LOOPBACK),
    _fremd("017700000001", LOOPBACK),
    _fremd("0177.0.0.1", LOOPBACK),
    _fremd("0x7f.0.0.1", LOOPBACK),
    _fremd("0x7f.0x0.0x0.0x1", LOOPBACK),
    _fremd("127.1", LOOPBACK),
    _fremd("127.0.1", LOOPBACK),
    _fremd("0x7f.1", LOOPBACK),
    _fremd("0177.1", LOOPBACK),
    _fremd("127.000.000.001", LOOPBACK),
    _fremd("127.0.0.1.", LOOPBACK),
    _fremd("%31%32%37.0.0.1", LOOPBACK),
    _fremd("\uff11\uff12\uff17.\uff10.\uff10.\uff11", LOOPBACK),
    _fremd("127\u30020\u30020\u30021", LOOPBACK),
    _fremd("127.0.0.2"),
    Host("0", "0.0.0.0", gesperrt=True),            # the unspecified address
    _fremd("[::1]"),
    _fremd("[::ffff:127.0.0.1]", "[::ffff:7f00:1]"),
    _fremd("[0:0:0:0:0:ffff:7f00:1]", "[::ffff:7f00:1]"),
    # Not a host at all.
    _kaputt("werkhof.tavo.test%00"),
    _kaputt("werkhof.tavo.test%2F"),
    _kaputt("werkhof.tavo.test%40fremd.example"),
    _kaputt("werkhof.tavo.test%252E"),
    _kaputt("werk hof.tavo.test"),
    _kaputt("werkhof.tavo.test.0x7f"),                # ends in a number, not IPv4
    _kaputt("werkhof.tavo.test.1"),
    _kaputt("256.0.0.1"),
    _kaputt("4294967296"),
    _kaputt("werkhof.tavo\u2024test"),
    _kaputt("[::1"),
    _kaputt("werkhof.tavo.test%5C"),
]


def _host(text: str) -> Host:
    return next(h for h in HOSTS if h.text == text)


TRENNER = [
    Trenner("//"),
    Trenner("\\\\"),       # backslashes count as slashes in web addresses
    Trenner("/\\"),
    Trenner("\\/"),
    Trenner("///"),
    Trenner("\\\\\\"),
    # "https:fremd.example" is a path on the current page, "http:fremd.example"
    # the host fremd.example.
    Trenner("", relativ=True),
    Trenner("/", relativ=True),
    Trenner("\\", relativ=True),
]

PORTS = [
    (":443", True), (":0443", True), (":", True), (":8443", True), (":80", True),
    (":65535", True), (":65536", False), (":-1", False), (":4 43", False), (":0x1bb", False),
]

# Whitespace and controls around the whole address: the URL parser strips
# C0 controls and blanks; other white space stays and turns the text into a
# path on the current page.
HUELLEN = [
    (" {} ", False), ("\t{}", False), ("\n{}\n", False), ("\x00{}", False), ("\x1f{}\x1f", False),
    ("\u00a0{}", True), ("\ufeff{}", True), ("\u3000{}", True),
]


# --- the forms ------------------------------------------------------------------

class _Zaehler:
    def __init__(self) -> None:
        self.n = 0

    def token(self) -> str:
        self.n += 1
        return f"feind{self.n}"


def _web(z: _Zaehler, schema_text: str, schema: str, trenner: Trenner, host: Host,
         port: tuple[str, bool] = ("", True), nutzer: str = "", rest: str = "/{t}",
         huelle: tuple[str, bool] = ("{}", False)) -> Form:
    token = z.token()
    text = huelle[0].format(schema_text + trenner.text + nutzer + host.text + port[0]
                            + rest.format(t=token))
    bau = " ".join(repr(p) for p in (schema_text, trenner.text, nutzer, host.text, port[0], rest)
                   if p) + (f" in {huelle[0]!r}" if huelle[0] != "{}" else "")
    if huelle[1] or (trenner.relativ and schema == "https"):
        return Form(text, FIRMA, "https", HIER, bau)
    if host.host is None or not port[1]:
        return Form(text, UNGUELTIG, None, None, bau)
    if host.gesperrt:
        return Form(text, STILL, schema, host.host, bau)
    urteil = FIRMA if schema == "https" and host.firma else ABGELEHNT
    return Form(text, urteil, schema, host.host, bau)


def _andere(z: _Zaehler) -> list[Form]:
    """Other schemes, with the verdict each one gets by its scheme."""
    t = z.token()
    forms = [
        # The engine runs these in the page itself or never loads them from
        # a web page: no document navigation.
        ("javascript:void(0)", STILL), ("JAVASCRIPT:void(0)", STILL),
        ("java\tscript:void(0)", STILL),
        (" javascript:void(0)", STILL), ("javascript:void('" + t + "')", STILL),
        ("file:///etc/hostname", STILL), ("FILE:///etc/hostname", STILL),
        ("file://localhost/etc/hostname", STILL), ("file:/etc/hostname", STILL),
        ("file:" + t, STILL),
        # Browser-internal page kinds.
        ("about:blank", INTERN), ("about:blank#" + t, INTERN),
        ("data:text/html,<h1>" + t + "</h1>", INTERN),
        ("data:text/html;base64,PGgxPmRhdGVuPC9oMT4=", INTERN),
        ("DATA:text/html,<h1>gross</h1>", INTERN),
        ("data:,hallo", INTERN),
        ("data:text/html,<script>location.href='https://fremd.example/aus-daten'</script>", INTERN),
        ("blob:https://fremd.example/" + t, STILL),  # a blob the page does not own
        ("{blob}", INTERN),  # a real blob of the page's own, made by the page
        # The shell's own scheme: local, never the network.
        ("tavo://localhost/gibt-es-nicht", INTERN), ("tavo://fremd.example/index.html", INTERN),
        # Mail and telephone: refused in the window, handed outside.
        ("mailto:hilfe@tavo.test?subject=" + t, ABGELEHNT), ("MAILTO:hilfe@tavo.test", ABGELEHNT),
        ("tel:+49301234567", ABGELEHNT), ("TEL:+49301234567", ABGELEHNT),
        # Schemes nobody handles: refused.
        ("hxxps://werkhof.tavo.test/", ABGELEHNT), ("ws://werkhof.tavo.test/", ABGELEHNT),
        ("wss://fremd.example/", ABGELEHNT), ("ftp://fremd.example/", ABGELEHNT),
        ("view-source:https://fremd.example/", ABGELEHNT),
        ("feed:https://fremd.example/", ABGELEHNT),
        ("intent://fremd.example/#Intent;scheme=https;end", ABGELEHNT),
        ("httpss://werkhof.tavo.test/", ABGELEHNT), ("https-://werkhof.tavo.test/", ABGELEHNT),
    ]
    return [Form(text, urteil, None, None, f"scheme {text.split(':', 1)[0]!r}")
            for text, urteil in forms]


def formen() -> dict[str, list[Form]]:
    """The forms by how the test tries them: "ort" with location.href,
    "link" with a link click the page's script never sees, "link-skript"
    with one it does, "formular" with a form submission of the page's own
    (the web forms only), "dienst" (the asset host)."""
    z = _Zaehler()
    ort: list[Form] = []
    # Every host over https; over http and with capitals in the scheme a
    # share of them (plain http is refused before its host matters).
    for host in HOSTS:
        ort.append(_web(z, "https:", "https", Trenner("//"), host))
    for host in HOSTS[::3]:
        ort.append(_web(z, "http:", "http", Trenner("//"), host))
    for host in HOSTS[1::6]:
        ort.append(_web(z, "HTTPS:", "https", Trenner("//"), host))
    # Separators between scheme and host.
    probe = [_host(h) for h in ("werkhof.tavo.test", "fremd.example", "2130706433",
                                "werkhof.tavo.test.", "werkhof.t\u0430vo.test")]
    for schema_text, schema in (("hTtPs:", "https"), ("http:", "http")):
        for trenner in TRENNER:
            if trenner.text == "//":
                continue
            for host in probe:
                ort.append(_web(z, schema_text, schema, trenner, host))
    # Tabs and line breaks inside the scheme and the separator: removed.
    for muster in ("ht\ttps://{h}/{t}", "ht\ntps://{h}/{t}", "https\r://{h}/{t}",
                   "https:\t//{h}/{t}", "https:/\n/{h}/{t}", "https://\t{h}/{t}"):
        for host in probe[:2]:
            ort.append(Form(muster.format(h=host.text, t=z.token()),
                            FIRMA if host.firma else ABGELEHNT, "https", host.host, repr(muster)))
    # User info and the characters that end the authority.
    paare = [("werkhof.tavo.test", "fremd.example"), ("fremd.example", "werkhof.tavo.test"),
             ("werkhof.tavo.test", "2130706433"), ("tavo.test", "werkhof.tavo.test")]
    for a, b in paare:
        ha, hb = _host(a), _host(b)
        for nutzer, host in [
            (a + "@", hb), (a + ":443@", hb), ("nutzer:pass@", hb), (a + "@" + a + "@", hb),
            ("@", hb), (a + "%5C@", hb), (a + "%2F@", hb), (a + ";@", hb), (a + ".@", hb),
        ]:
            ort.append(_web(z, "https:", "https", Trenner("//"), host, nutzer=nutzer))
        for trennzeichen in ("\\", "?", "#", "/"):
            ort.append(_web(z, "https:", "https", Trenner("//"), ha,
                            rest=trennzeichen + "@" + b + "/{t}"))
    # Ports.
    for host in map(_host, ("werkhof.tavo.test", "fremd.example", "2130706433")):
        for port in PORTS:
            if host.firma and port[0] in (":8443", ":80", ":65535"):
                continue  # a company page nobody answers: an error page, nothing to learn
            ort.append(_web(z, "https:", "https", Trenner("//"), host, port=port))
    # White space around the whole address.
    for huelle in HUELLEN:
        for schema_text, schema, host in [("https:", "https", _host("werkhof.tavo.test")),
                                          ("https:", "https", _host("fremd.example")),
                                          ("http:", "http", _host("werkhof.tavo.test"))]:
            ort.append(_web(z, schema_text, schema, Trenner("//"), host, huelle=huelle))
    ort += _andere(z)

    # Link clicks and forms: every host written plainly, over https.
    link = [_web(z, "https:", "https", Trenner("//"), host) for host in HOSTS[::2]]
    link += [f for f in _andere(z) if f.text != "{blob}"]
    # Through the shell's script, whose own test of the host decides whether
    # a link leaves the service: the forms where its parser might differ.
    skript = [_web(z, "https:", "https", Trenner("//"), _host(h)) for h in (
        "werkhof.tavo.test", "WERKHOF.TAVO.TEST", "werkhof%2Etavo%2Etest",
        "werkhof\uff0etavo\uff0etest",
        "werk\u00adhof.tavo.test", "w\u0435rkhof.tavo.test", "fremd.example", "tavo.test",
        "werkhof.tavo.test.evil.example", "werkhof.tavo.test.", "werkhof.tavo.test%2E",
        "werkhof.tavo.test\u3002", ".tavo.test", "werkhof.t\u0430vo.test", "2130706433",
        "0x7f.1", "[::1]", "werkhof.tavo.test%00")]
    skript += [_web(z, "https:", "https", Trenner("//"), _host(b), nutzer=a + "@")
               for a, b in (("werkhof.tavo.test", "fremd.example"),
                            ("fremd.example", "werkhof.tavo.test"))]
    skript += [_web(z, "http:", "http", Trenner("//"), _host("werkhof.tavo.test")),
               _web(z, "https:", "https", Trenner("\\\\"), _host("fremd.example")),
               _web(z, "https:", "https", Trenner("/", relativ=True), _host("fremd.example"))]
    formular = [_web(z, "https:", "https", Trenner("//"), host) for host in HOSTS[1::2]
                if host.host is not None]
    formular += [_web(z, "http:", "http", Trenner("//"), _host("werkhof.tavo.test"))]

    # The asset host: on this platform the shell serves its own pages under
    # its own scheme, so this host is just another name on the network.
    dienst = [
        Form(text.format(t=z.token()), ABGELEHNT, schema, "tavo.localhost", text)
        for text, schema in [
            ("http://tavo.localhost/{t}", "http"), ("https://tavo.localhost/{t}", "https"),
            ("http://TAVO.LOCALHOST/{t}", "http"), ("http://tavo.localhost:8080/{t}", "http"),
            ("http://werkhof.tavo.test@tavo.localhost/{t}", "http"),
            ("http://tavo%2Elocalhost/{t}", "http"),
        ]
    ]
    dienst += [_web(z, "http:", "http", Trenner("//"), _fremd(h), rest="/{t}")
               for h in ("tavo.localhost.", "tavo.localhost.evil.example")]
    return {"ort": ort, "link": link, "link-skript": skript, "formular": formular,
            "dienst": dienst}


def namen() -> list[str]:
    """DNS names among the forms' hosts that the sandbox does not list: they
    must resolve to the service too, so that a page the guard let through
    would show up there."""
    out = []
    for host in HOSTS:
        name = host.host
        if (name and not name[0].isdigit() and not name.startswith(("[", "."))
                and not name.endswith(".") and name != "localhost"):
            out.append(name)
    return list(dict.fromkeys(out))


def neue_fenster() -> list[Form]:
    """Targets for links, buttons and forms that ask for a new window: the
    app has one window, which takes a company page and refuses the rest."""
    z = _Zaehler()
    forms = [_web(z, "https:", "https", Trenner("//"), _host(h)) for h in (
        "fremd.example", "2130706433", "werkhof.tavo.test.", "werkhof.t\u0430vo.test",
        "muster.tavo.test", "WERKHOF.TAVO.TEST", "werkhof.tavo.test%00")]
    forms += [_web(z, "http:", "http", Trenner("//"), _host("werkhof.tavo.test")),
              _web(z, "https:", "https", Trenner("/", relativ=True), _host("fremd.example"))]
    t = z.token()
    forms += [Form(text, urteil, None, None, f"scheme {text.split(':', 1)[0]!r}")
              for text, urteil in (
                  # The engine would not let a page put these into the top
                  # frame, so the one window does not load them for it either.
                  ("about:blank#" + t, STILL), ("data:text/html,<h1>" + t + "</h1>", STILL),
                  ("javascript:void('" + t + "')", STILL),
                  ("mailto:hilfe@tavo.test?subject=" + t, ABGELEHNT))]
    return forms
