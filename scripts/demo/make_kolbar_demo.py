#!/usr/bin/env python3
"""Writes kolbar_demo.sql: the tables of a small KOLBAR installation in
Sao Jose (SC, area code 048), built through SQL statements.

The output is deterministic (a fixed linear congruential generator, not
Python's random module), so that running this again gives the same bytes:

    python3 scripts/demo/make_kolbar_demo.py > scripts/demo/kolbar_demo.sql

Tables: the prefix tables PREFIXO and PREFGEN, the phone book TELEFONE with
its contacts AGENDA, and the carrier and tariff tables that the first run
after an installation reads and writes (cidade, uf, operadora, setorope,
setoropc, planotar, setplano, setplanc, cicmstar, sicmstar, cicmstuf,
sicmstuf, optarifa, paisreg, pais, prefixoint, grupoint). The schedule
table DIGITO9 is left out: the utility creates it.

Rows worth a look in a migration:
  - mobile prefixes and phone-book numbers of several area codes, area 11
    among them, with the radio (NEXTEL) ranges of area 11;
  - phone-book numbers with leading blanks, one already nine digits long,
    entries without a contact or without TLF_PREF, and one mobile number
    shared by two contacts;
  - local numbers (area 48) stored without their area code;
  - tariff rows in force before 2012, which the configuration deletes.
"""

import sys


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return (self.state >> 8) % n

    def choice(self, items):
        return items[self.next(len(items))]


RNG = Lcg(20120729)
OUT = []


def emit(line):
    OUT.append(line)


def text(value):
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "True" if value else "False"
    if isinstance(value, (int, float)):
        return repr(value)
    return "'" + str(value).replace("'", "''") + "'"


def insert(table, rows):
    emit("START TRANSACTION;")
    for row in rows:
        emit("INSERT INTO %s VALUES (%s);" % (table, ", ".join(text(v) for v in row)))
    emit("COMMIT FLUSH;")


# Area code -> city code of the area's reference city.
CITY_OF_AREA = {
    "11": 16832, "12": 16776, "13": 16560, "14": 12561, "15": 17066, "16": 16157,
    "17": 16768, "18": 16011, "19": 12943, "21": 16186, "22": 12985, "24": 15745,
    "27": 17511, "28": 12851, "31": 12587, "32": 14618, "33": 13946, "34": 17334,
    "35": 15968, "37": 13568, "38": 15149, "41": 13502, "42": 15890, "43": 14778,
    "44": 14950, "45": 13156, "46": 15627, "47": 14593, "48": 13805, "49": 14661,
    "51": 15927, "53": 15713, "54": 13200, "55": 16409, "61": 12749, "62": 13920,
    "63": 15513, "64": 16224, "65": 13485, "66": 16253, "67": 12965, "68": 16171,
    "69": 15956, "71": 16311, "73": 14285, "74": 14610, "75": 13752, "77": 17513,
    "79": 12294, "81": 16089, "82": 14824, "83": 14583, "84": 15223, "85": 13824,
    "86": 17186, "87": 15743, "88": 14611, "89": 15754, "91": 12576, "92": 14870,
    "93": 16503, "94": 14896, "95": 12639, "96": 14816, "97": 13281, "98": 16790,
    "99": 14176,
}
# Areas with prefixes and phone-book numbers in this installation.
AREAS = ["11", "12", "13", "19", "21", "31", "41", "43", "47", "48", "49", "51", "61", "71",
         "81", "85", "91"]
LOCAL_AREA = "48"
RADIO_11 = ["01170", "01177", "01178", "01179"]
CARRIERS = [  # code, name, fixed-line carrier
    ("12", "ALGAR TELECOM", True), ("14", "OI BRT", True), ("15", "TELEFONICA VIVO", True),
    ("21", "EMBRATEL", True), ("23", "INTELIG", True), ("31", "OI", True),
    ("41", "TIM", True), ("43", "GVT", True), ("25", "GVT LOCAL", False),
    ("99", "NEXTEL", False),
]
STATES = [  # code, name, tax rate in percent
    ("AC", "ACRE", 25.0), ("AL", "ALAGOAS", 27.0), ("AM", "AMAZONAS", 27.0),
    ("AP", "AMAPA", 25.0), ("BA", "BAHIA", 28.0), ("CE", "CEARA", 27.0),
    ("DF", "DISTRITO FEDERAL", 25.0), ("ES", "ESPIRITO SANTO", 25.0), ("GO", "GOIAS", 29.0),
    ("MA", "MARANHAO", 27.0), ("MG", "MINAS GERAIS", 25.0), ("MS", "MATO GROSSO DO SUL", 27.0),
    ("MT", "MATO GROSSO", 30.0), ("PA", "PARA", 30.0), ("PB", "PARAIBA", 28.0),
    ("PE", "PERNAMBUCO", 28.0), ("PI", "PIAUI", 25.0), ("PR", "PARANA", 29.0),
    ("RJ", "RIO DE JANEIRO", 30.0), ("RN", "RIO GRANDE DO NORTE", 28.0),
    ("RO", "RONDONIA", 35.0), ("RR", "RORAIMA", 25.0), ("RS", "RIO GRANDE DO SUL", 30.0),
    ("SC", "SANTA CATARINA", 25.0), ("SE", "SERGIPE", 27.0), ("SP", "SAO PAULO", 25.0),
    ("TO", "TOCANTINS", 25.0),
]
STATE_OF_AREA = {"11": "SP", "12": "SP", "13": "SP", "19": "SP", "21": "RJ", "31": "MG",
                 "41": "PR", "43": "PR", "47": "SC", "48": "SC", "49": "SC", "51": "RS",
                 "61": "DF", "71": "BA", "81": "PE", "85": "CE", "91": "PA"}
FIRST_NAMES = ["ANA", "BRUNO", "CARLA", "DANIEL", "EDUARDO", "FERNANDA", "GABRIEL", "HELENA",
               "IGOR", "JULIANA", "KARINA", "LUCAS", "MARIANA", "NELSON", "OTAVIO", "PAULA",
               "RAFAEL", "SILVIA", "TIAGO", "VANESSA"]
LAST_NAMES = ["SILVA", "SOUZA", "OLIVEIRA", "SANTOS", "PEREIRA", "COSTA", "RODRIGUES",
              "ALMEIDA", "NASCIMENTO", "LIMA", "ARAUJO", "FERREIRA", "MACHADO", "SCHMIDT"]
COMPANIES = ["TRANSPORTES", "COMERCIO", "CONTABILIDADE", "METALURGICA", "DISTRIBUIDORA",
             "CONSTRUTORA", "FARMACIA", "PADARIA", "AUTO PECAS", "ADVOCACIA"]


def digits(n):
    return "".join(str(RNG.next(10)) for _ in range(n))


# ---- Prefix tables ----

def prefixo():
    emit('CREATE TABLE "PREFIXO" ("PRE_PREFIX" VARCHAR(10), "PRE_TIPO" VARCHAR(2), '
         '"CID_CODIGO" INTEGER, "PRE_DEGRAU" VARCHAR(2), "OPE_CODIGO" VARCHAR(2), '
         'PRIMARY KEY ("PRE_PREFIX") DESCRIPTION \'Prefixos\');')
    emit('CREATE INDEX "KPRECID" ON "PREFIXO" ("CID_CODIGO");')
    rows = []
    seen = set()

    def add(prefix, kind, city, step, carrier):
        if prefix in seen:
            return
        seen.add(prefix)
        rows.append((prefix, kind, city, step, carrier))

    mobile_carriers = ["15", "31", "41", "99"]
    for area in AREAS:
        city = CITY_OF_AREA[area]
        count = 220 if area == "11" else 70
        first = "6789" if area == "11" else "789"
        while sum(1 for p in seen if p.startswith("0" + area) and len(p) == 7) < count:
            p = "0" + area + RNG.choice(first) + digits(3)
            # The radio ranges of area 11 hold no ordinary mobile prefixes.
            if area == "11" and p[:5] in RADIO_11:
                continue
            step = "D1" if area == LOCAL_AREA else RNG.choice(["D2", "D3", "D4"])
            add(p, "C", city, step, RNG.choice(mobile_carriers))
        for _ in range(40):
            p = "0" + area + RNG.choice("2345") + digits(3)
            add(p, "F", city, "D1" if area == LOCAL_AREA else "D3", RNG.choice(["14", "43"]))
    # Radio prefixes of area 11, short and long: the insertion leaves the
    # long ones alone, the NEXTEL step rewrites the short ones.
    for p in RADIO_11:
        add(p, "R", 16832, "D3", "99")
    add("0117012", "C", 16832, "D3", "99")
    add("0117855", "C", 16832, "D3", "99")
    # A mobile prefix without city or carrier.
    add("0479901", "C", None, None, None)
    insert('"PREFIXO"', rows)


def prefgen():
    emit('CREATE TABLE "PREFGEN" ("PFG_NIVEL" SMALLINT, "PFG_PREF" VARCHAR(10), '
         '"PFG_TIPO" VARCHAR(2), "PFG_DDDORIG" VARCHAR(3), "PFG_DDDDEST" VARCHAR(3), '
         '"PFG_UF" VARCHAR(2), "OPE_CODIGO" VARCHAR(2), "PFG_DEGRAU" SMALLINT, '
         'PRIMARY KEY ("PFG_PREF"));')
    rows = []
    for area in sorted(CITY_OF_AREA):
        state = STATE_OF_AREA.get(area, "")
        for d in "23456789":
            kind = "C" if d in "6789" else "F"
            carrier = RNG.choice(["15", "31", "41"]) if kind == "C" else None
            rows.append((1, "0" + area + d, kind, "0" + LOCAL_AREA, "0" + area, state or None,
                         carrier, 31 if area != LOCAL_AREA else 11))
    for p in RADIO_11:
        rows.append((1, p, "R", "011", "011", "SP", "99", 31))
    insert('"PREFGEN"', rows)


# ---- Phone book ----

def agenda():
    emit('CREATE TABLE "AGENDA" ("AGE_CODIGO" INTEGER, "AGE_NOME" VARCHAR(40), '
         '"AGE_EMPRESA" VARCHAR(40), PRIMARY KEY ("AGE_CODIGO"));')
    emit('CREATE INDEX "KAGENOME" ON "AGENDA" ("AGE_NOME");')
    rows = []
    for code in range(1, 321):
        name = RNG.choice(FIRST_NAMES) + " " + RNG.choice(LAST_NAMES)
        company = (RNG.choice(COMPANIES) + " " + RNG.choice(LAST_NAMES)) if code % 3 else None
        rows.append((code, name, company))
    insert('"AGENDA"', rows)
    return 320


def telefone(contacts):
    emit('CREATE TABLE "TELEFONE" ("TLF_CODIGO" AUTOINC, "AGE_CODIGO" INTEGER, '
         '"TLF_NUMERO" VARCHAR(20), "TLF_TIPO" VARCHAR(12), "TLF_PREF" SMALLINT, '
         'PRIMARY KEY ("TLF_CODIGO"));')
    emit('CREATE INDEX "KTLFNUMERO" ON "TELEFONE" ("TLF_NUMERO");')
    emit('CREATE INDEX "KTLFAGENDA" ON "TELEFONE" ("AGE_CODIGO");')
    rows = []

    def add(contact, number, kind, pref=None):
        if pref is None:
            pref = 1 if RNG.next(4) == 0 else 0
        # The engine numbers the entries: the 1 is replaced, as the
        # utility's own inserts have it.
        rows.append((1, contact, number, kind, pref))

    for _ in range(1500):
        contact = 1 + RNG.next(contacts)
        area = RNG.choice(AREAS + [LOCAL_AREA] * 6 + ["11"] * 4)
        mobile = RNG.next(100) < 55
        if mobile:
            first = RNG.choice("6789") if area == "11" else RNG.choice("789")
            subscriber = first + digits(7)
            kind = "CELULAR"
        else:
            subscriber = RNG.choice("2345") + digits(7)
            kind = RNG.choice(["COMERCIAL", "RESIDENCIAL", "FAX"])
        # Local numbers are kept without the area code.
        number = subscriber if area == LOCAL_AREA else "0" + area + subscriber
        add(contact, number, kind)
    # Odd entries.
    add(7, "  01187654321", "CELULAR")       # leading blanks
    add(8, "   99123456", "CELULAR")         # local, leading blanks
    add(9, "011987654321", "CELULAR")        # already nine digits
    add(None, "01196543210", "CELULAR")      # no contact
    add(None, "88776655", "CELULAR")         # local, no contact
    add(10, "01185550000", "CELULAR")        # one number, two contacts
    add(11, "01185550000", "CELULAR")
    add(12, "01170123456", "RADIO")          # NEXTEL range of area 11
    add(13, "01178123456", "RADIO")
    add(14, "02198765432", "CELULAR")
    rows[-1] = rows[-1][:4] + (None,)        # no TLF_PREF
    add(15, "", "COMERCIAL")                 # empty number
    add(16, "0800123456", "COMERCIAL")       # toll-free
    insert('"TELEFONE"', rows)


# ---- Carrier and tariff configuration ----

def cities():
    emit('CREATE TABLE "cidade" ("cid_codigo" INTEGER, "cid_descri" VARCHAR(40), '
         '"uf_codigo" VARCHAR(2), "ddd_codigo" VARCHAR(3), "setor" INTEGER, '
         '"cid_area" SMALLINT, "cid_capital" BOOLEAN, PRIMARY KEY ("cid_codigo"));')
    emit('CREATE INDEX "KCIDDESCRI" ON "cidade" ("uf_codigo", "cid_descri");')
    named = [
        (13805, "SAO JOSE", "SC", "048", 7, 1, False),
        (13806, "FLORIANOPOLIS", "SC", "048", 7, 1, True),
        (13807, "PALHOCA", "SC", "048", 7, 1, False),
        (13808, "BIGUACU", "SC", "048", 7, 1, False),
        (14593, "JOINVILLE", "SC", "047", 8, 2, False),
        (14661, "CHAPECO", "SC", "049", 9, 3, False),
        (16832, "SAO PAULO", "SP", "011", 31, 1, True),
        (16186, "RIO DE JANEIRO", "RJ", "021", 21, 1, True),
        (12587, "BELO HORIZONTE", "MG", "031", 19, 1, True),
        (13502, "CURITIBA", "PR", "041", 5, 1, True),
        (15927, "PORTO ALEGRE", "RS", "051", 3, 1, True),
    ]
    rows = list(named)
    used = {r[0] for r in rows}
    towns = ["NOVA", "SANTA", "SAO", "PORTO", "VILA", "CAMPO", "RIO", "BOA", "MONTE", "ALTO"]
    tails = ["ESPERANCA", "VISTA", "ALEGRE", "BONITO", "VERDE", "CLARA", "FELIZ", "GRANDE",
             "DO SUL", "DA SERRA", "DOS CAMPOS", "DO OESTE"]
    areas = sorted(CITY_OF_AREA)
    while len(rows) < 420:
        code = 12000 + RNG.next(6000)
        if code in used:
            continue
        used.add(code)
        area = RNG.choice(areas)
        state = STATE_OF_AREA.get(area, RNG.choice([s[0] for s in STATES]))
        name = RNG.choice(towns) + " " + RNG.choice(tails) + " " + str(code % 97)
        rows.append((code, name, state, "0" + area, 1 + RNG.next(40), 1 + RNG.next(4), False))
    insert('"cidade"', rows)


def states():
    emit('CREATE TABLE "uf" ("uf_codigo" VARCHAR(2), "uf_descri" VARCHAR(30), '
         '"UF_IMPOSTOS" FLOAT, PRIMARY KEY ("uf_codigo"));')
    insert('"uf"', STATES)


def carriers():
    emit('CREATE TABLE "operadora" ("ope_codigo" VARCHAR(2), "ope_descri" VARCHAR(30), '
         '"ope_habil" SMALLINT, "ope_fixo" BOOLEAN, PRIMARY KEY ("ope_codigo"));')
    insert('"operadora"', [(c, n, 1 if c in ("14", "21") else 0, f) for c, n, f in CARRIERS])
    emit('CREATE TABLE "setorope" ("setor" INTEGER, "operadora" VARCHAR(2));')
    emit('CREATE INDEX "KSOPSETOR" ON "setorope" ("setor");')
    rows = []
    for sector in range(1, 41):
        for code, _, _ in CARRIERS:
            if code in ("14", "21", "23", "31", "41", "43") and RNG.next(3) > 0 or sector == 7:
                rows.append((sector, code))
    insert('"setorope"', rows)
    emit('CREATE TABLE "setoropc" ("setor" INTEGER, "DESCRICAO" VARCHAR(30));')
    insert('"setoropc"', [(7, "GVT LOCAL"), (7, "NEXTEL"), (8, "GVT LOCAL"), (19, "NEXTEL"),
                          (31, "NEXTEL")])


PLANS = []  # (carrier, plan, mobile)


def plans():
    emit('CREATE TABLE "planotar" ("plt_codigo" VARCHAR(3), "ope_codigo" VARCHAR(2), '
         '"plt_descri" VARCHAR(40), "plt_habili" BOOLEAN, "plt_celular" BOOLEAN, '
         'PRIMARY KEY ("ope_codigo", "plt_codigo"));')
    rows = []
    for code, name, _ in CARRIERS:
        for number in range(1, 5):
            plan = "%03d" % (number * 10 + int(code) % 7)
            mobile = number == 4
            PLANS.append((code, plan, mobile))
            rows.append((plan, code, "%s PLANO %s%s" % (name, plan, " MOVEL" if mobile else ""),
                         number == 1, mobile))
    insert('"planotar"', rows)
    emit('CREATE TABLE "setplano" ("setor" INTEGER, "OPERADORA" VARCHAR(2), '
         '"PLT_CODIGO" VARCHAR(3));')
    emit('CREATE TABLE "setplanc" ("setor" INTEGER, "OPERADORA" VARCHAR(2), '
         '"PLT_CODIGO" VARCHAR(3));')
    fixed = [p for p in PLANS if not p[2]]
    mobile = [p for p in PLANS if p[2]]
    rows = []
    for sector in range(1, 41):
        for p in fixed:
            if RNG.next(5) == 0 or (sector == 7 and p[1].startswith(("01", "02"))):
                rows.append((sector, p[0], p[1]))
    insert('"setplano"', rows)
    rows = []
    for sector in range(1, 41):
        for p in mobile:
            if RNG.next(4) == 0 or sector == 7:
                rows.append((sector, p[0], p[1]))
    insert('"setplanc"', rows)


TARIFF_STEPS = ["LOCAL FIXO-FIXO", "LOCAL FIXO-MOVEL VC1", "DDD DEGRAU 1", "DDD DEGRAU 2",
                "DDD DEGRAU 3", "DDD DEGRAU 4", "DDD FIXO-MOVEL VC2", "DDD FIXO-MOVEL VC3",
                "TARIFA REDUZIDA", "HORARIO NORMAL", "0300", "0500", "SERVICOS ESPECIAIS"]


def price():
    return ("%d,%02d" % (RNG.next(2), RNG.next(100))).replace("0,00", "0,01")


def prices():
    return "/".join(price() for _ in range(1 + RNG.next(3)))


def tariffs():
    columns = ('"ope_codigo" VARCHAR(2), "plt_codigo" VARCHAR(3), "OPT_SEQUEN" INTEGER, '
               '"OPT_DESCRI" VARCHAR(40), "OPT_DADOS" VARCHAR(60), "OPT_TIPO" SMALLINT, '
               '"OPT_CONTRO" BOOLEAN, "OPT_VIGEN" DATE')
    for table in ("cicmstar", "sicmstar"):
        emit('CREATE TABLE "%s" (%s);' % (table, columns))
        emit('CREATE INDEX "K%sPLANO" ON "%s" ("ope_codigo", "plt_codigo", "OPT_SEQUEN");'
             % (table.upper(), table))
        rows = []
        for ope, plt, _ in PLANS:
            for seq in range(1, 5 + RNG.next(5)):
                rows.append((ope, plt, seq * 10, RNG.choice(TARIFF_STEPS), prices(),
                             RNG.next(3), RNG.next(5) == 0,
                             "201%d-%02d-01" % (2 + RNG.next(2), 1 + RNG.next(12))))
        insert('"%s"' % table, rows)
    for table in ("cicmstuf", "sicmstuf"):
        emit('CREATE TABLE "%s" (%s, "opt_uf" VARCHAR(2));' % (table, columns))
        emit('CREATE INDEX "K%sPLANO" ON "%s" ("ope_codigo", "plt_codigo", "OPT_SEQUEN");'
             % (table.upper(), table))
        rows = []
        for ope, plt, _ in PLANS:
            for seq in range(1, 3 + RNG.next(3)):
                for uf in ("**", "SC", "SP", "PR", RNG.choice(["RS", "RJ", "MG"])):
                    rows.append((ope, plt, 100 + seq, RNG.choice(TARIFF_STEPS) + " " + uf,
                                 prices(), RNG.next(3), RNG.next(5) == 0,
                                 "2013-%02d-15" % (1 + RNG.next(12)), uf))
        insert('"%s"' % table, rows)
    emit('CREATE TABLE "optarifa" ("ope_codigo" VARCHAR(2), "plt_codigo" VARCHAR(3), '
         '"opt_contro" BOOLEAN, "opt_sequen" INTEGER, "opt_descri" VARCHAR(40), '
         '"opt_dados" VARCHAR(60), "opt_tipo" SMALLINT, "opt_vigen" DATE);')
    emit('CREATE INDEX "KOPTPLANO" ON "optarifa" ("ope_codigo", "plt_codigo", "opt_sequen");')
    rows = []
    for ope, plt, _ in PLANS[:24]:
        for seq in range(1, 4 + RNG.next(4)):
            # Rows of 2010 and 2011 are older than the configuration keeps.
            year = RNG.choice([2010, 2011, 2012, 2012])
            rows.append((ope, plt, RNG.next(5) == 0, seq * 10, RNG.choice(TARIFF_STEPS),
                         prices(), RNG.next(3), "%d-%02d-01" % (year, 1 + RNG.next(12))))
    insert('"optarifa"', rows)


COUNTRIES = ["ARGENTINA", "URUGUAI", "PARAGUAI", "CHILE", "BOLIVIA", "PERU", "COLOMBIA",
             "VENEZUELA", "EQUADOR", "ESTADOS UNIDOS", "CANADA", "MEXICO", "PORTUGAL",
             "ESPANHA", "ITALIA", "ALEMANHA", "FRANCA", "REINO UNIDO", "JAPAO", "CHINA"]
DIAL = ["54", "598", "595", "56", "591", "51", "57", "58", "593", "1", "1", "52", "351", "34",
        "39", "49", "33", "44", "81", "86"]


def international():
    emit('CREATE TABLE "pais" ("pai_codigo" INTEGER, "pai_descri" VARCHAR(40), '
         '"pai_grupo" VARCHAR(10), "pai_info" VARCHAR(20), "pai_cont" VARCHAR(10), '
         'PRIMARY KEY ("pai_codigo"));')
    known = COUNTRIES[:12]
    insert('"pais"', [(i + 1, name, "G" + str(1 + i % 4), "DDI " + DIAL[i],
                       "AM SUL" if i < 9 else "AM NORTE") for i, name in enumerate(known)])
    emit('CREATE TABLE "prefixoint" ("pi_codigo" INTEGER, "pi_prefixo" VARCHAR(10), '
         '"pai_codigo" INTEGER, "pi_subpref" BOOLEAN, PRIMARY KEY ("pi_codigo"));')
    insert('"prefixoint"', [(i + 1, "00" + DIAL[i], i + 1, False) for i in range(len(known))])
    emit('CREATE TABLE "grupoint" ("gr_codigo" INTEGER, "pai_codigo" INTEGER, '
         '"plt_codigo" VARCHAR(3), "ope_codigo" VARCHAR(2), "gr_ngrupo" VARCHAR(10), '
         '"gr_tipo" SMALLINT, PRIMARY KEY ("gr_codigo"));')
    rows = []
    for i in range(len(known)):
        for ope, plt, mobile in PLANS[:8]:
            if not mobile and RNG.next(2) == 0:
                rows.append((len(rows) + 1, i + 1, plt, ope, "G" + str(1 + RNG.next(5)),
                             RNG.next(2)))
    insert('"grupoint"', rows)
    emit('CREATE TABLE "paisreg" ("reg_estado" VARCHAR(2), "REG_OPERADORA" VARCHAR(2), '
         '"REG_PLANO" VARCHAR(3), "REG_PAISDESC" VARCHAR(40), "REG_INFO" VARCHAR(20), '
         '"REG_PREFIXO" VARCHAR(10), "REG_TIPO" SMALLINT, "REG_GRUPO" VARCHAR(10));')
    rows = []
    for state in ("SC", "SP", "PR", "RS"):
        for i, name in enumerate(COUNTRIES):
            ope, plt, _ = PLANS[RNG.next(8)]
            rows.append((state, ope, plt, name, "DDI " + DIAL[i], "00" + DIAL[i], RNG.next(2),
                         "G" + str(1 + RNG.next(5))))
    insert('"paisreg"', rows)


def main():
    prefixo()
    prefgen()
    telefone(agenda())
    cities()
    states()
    carriers()
    plans()
    tariffs()
    international()
    sys.stdout.write("\n".join(OUT) + "\n")


if __name__ == "__main__":
    main()
