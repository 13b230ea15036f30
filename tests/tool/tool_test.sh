#!/usr/bin/env bash
# tool_test.sh TOOL -- the qorldap command-line tool against a throwaway directory of its own.
#
# Every check runs the tool as a user would and looks at its exit status, its output and its
# one-line failure messages; stored data is checked with openssl and ldapsearch, not with the
# tool alone. The last line says "N passed, M failed"; the exit status is 1 when any failed.
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: tool_test.sh TOOL" >&2
    exit 2
fi
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
directory=$here/../../scripts/directory
export LDAPNOINIT=1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qorldap-tool-test.XXXXXX")
cleanup() {
    "$directory" stop --dir "$tmp/dir" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

passed=0
failed=0

group() { printf '\n[%s]\n' "$1"; }

pass() {
    passed=$((passed + 1))
    printf 'ok   %s\n' "$1"
}

fail() {
    failed=$((failed + 1))
    printf 'FAIL %s\n' "$1"
    shift
    local line
    for line in "$@"; do printf '       %s\n' "$line"; done
    printf '       exit status %s\n' "$status"
    printf '       stdout: %s\n' "$(head -c 600 "$tmp/out" | tr -d '\0')"
    printf '       stderr: %s\n' "$(head -c 600 "$tmp/err")"
}

# Without a controlling terminal a forgotten password ends in a usage error, never a prompt
# that waits for ever.
detach=()
command -v setsid >/dev/null 2>&1 && detach=(setsid -w)

# run ARGS...: the tool with the test directory's settings; sets status, out, err.
run() {
    "${detach[@]}" "$tool" --conf "$conf" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    status=$?
    out=$(tr -d '\0' <"$tmp/out")
    err=$(cat "$tmp/err")
}
# run_bare ARGS...: the tool with nothing added.
run_bare() {
    "${detach[@]}" "$tool" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    status=$?
    out=$(tr -d '\0' <"$tmp/out")
    err=$(cat "$tmp/err")
}

# Success: status 0 and nothing on stderr; stdout holds each given text.
expect_ok() {
    local name=$1 text
    shift
    if [ "$status" != 0 ] || [ -n "$err" ]; then
        fail "$name" "expected success"
        return
    fi
    for text in "$@"; do
        if [[ $out != *"$text"* ]]; then
            fail "$name" "stdout lacks: $text"
            return
        fi
    done
    pass "$name"
}

# Failure: the given status and exactly one line on stderr, "qorldap: " and holding text.
expect_fail() {
    local name=$1 want=$2 text=$3
    if [ "$status" != "$want" ]; then
        fail "$name" "expected exit status $want"
    elif [ "$(printf '%s\n' "$err" | wc -l)" != 1 ] || [[ $err != "qorldap: "* ]]; then
        fail "$name" "expected one line starting with \"qorldap: \" on stderr"
    elif [[ $err != *"$text"* ]]; then
        fail "$name" "stderr lacks: $text"
    else
        pass "$name"
    fi
}

# check NAME COMMAND...: passes when COMMAND succeeds.
check() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name" "failed: $*"; fi
}

opens() {  # DER encrypted private key, password
    openssl pkcs8 -inform DER -in "$1" -passin "pass:$2" -out /dev/null >/dev/null 2>&1
}
fails_to_open() { ! opens "$@"; }
same_file() { cmp -s "$1" "$2"; }
# The value of attr in the entry dn, as ldapsearch sees it (base64 values decoded).
stored_value() {
    ldapsearch -x -LLL -o ldif-wrap=no -H "$LDAP_URI" -b "$1" -s base '(objectClass=*)' "$2" \
        2>/dev/null |
        awk -v a="$2" 'tolower($0) ~ "^" tolower(a) "::? " { print }' |
        while IFS= read -r line; do
            case $line in
                *::\ *) printf '%s\n' "${line#*:: }" | base64 -d ;;
                *) printf '%s' "${line#*: }" ;;
            esac
        done
}

# --- a directory, a CA and three users -----------------------------------------------------

if ! "$directory" start --dir "$tmp/dir" --nosync >"$tmp/start.log" 2>&1; then
    cat "$tmp/start.log"
    echo "0 passed, 1 failed"
    exit 1
fi
conf=$tmp/dir/conf
LDAP_URI=$(sed -n 's/^LDAP_URI=//p' "$tmp/dir/env")
LDAP_PORT=$(sed -n 's/^LDAP_PORT=//p' "$tmp/dir/env")

cd "$tmp" || exit 1
make_user() {  # name, subject, key algorithm options...
    local name=$1 subject=$2
    shift 2
    openssl genpkey "$@" -out "$name.key" &&
        openssl req -new -key "$name.key" -subj "$subject" -out "$name.csr" &&
        openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -out "$name.pem" &&
        openssl x509 -in "$name.pem" -outform DER -out "$name.der" &&
        openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -out "$name.p12" \
            -passout pass:bundle-pw
}
if ! {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/C=CN/O=Acme/CN=Tool Test CA" &&
        make_user li "/C=CN/O=Acme/OU=Sales/CN=Li Lei" -algorithm RSA -pkeyopt rsa_keygen_bits:2048 &&
        make_user wang "/C=CN/O=Acme/OU=Research/CN=Wang Fang" -algorithm EC \
            -pkeyopt ec_paramgen_curve:SM2 &&
        make_user zhao "/C=CN/O=Acme/OU=Sales/CN=Zhao Min" -algorithm EC \
            -pkeyopt ec_paramgen_curve:P-256
} >"$tmp/openssl.log" 2>&1; then
    cat "$tmp/openssl.log"
    echo "0 passed, 1 failed"
    exit 1
fi
li="cn=li lei, ou=sales, o=root"
wang="cn=wang fang, ou=research, o=root"
zhao="cn=zhao min, ou=sales, o=root"

mkdir unreachable
sed 's/^port=.*/port=1/' "$conf/soap.ini" >unreachable/soap.ini
cp "$conf/ldap.ini" unreachable/
mkdir badpsw
sed 's/^psw=.*/psw=not-the-password/' "$conf/soap.ini" >badpsw/soap.ini
cp "$conf/ldap.ini" badpsw/
mkdir empty

export QORLDAP_P12_PASSWORD=bundle-pw
export QORLDAP_KEY_PASSWORD=key-pw
unset QORLDAP_OLD_PASSWORD QORLDAP_NEW_PASSWORD QORLDAP_CONF_DIR

# --- the checks ----------------------------------------------------------------------------

group "command line"
run_bare
if [ "$status" = 2 ] && [[ $err == *"usage: qorldap"* ]]; then pass "no command: usage on stderr, status 2"; else fail "no command: usage on stderr, status 2"; fi
run frobnicate
expect_fail "an unknown command is a usage error" 2 'unknown command "frobnicate"'
run get-cert
expect_fail "a missing argument is a usage error" 2 "qorldap: get-cert: missing argument"
run get-cert "$li" extra
expect_fail "an extra argument is a usage error" 2 "get-cert: too many arguments"
run get-cert "$li" --bogus
expect_fail "an unknown option is a usage error" 2 "get-cert: unknown option --bogus"
run get-cert "$li" -o
expect_fail "an option without its value is a usage error" 2 "get-cert: --output needs a value"
run_bare --conf "$tmp/no-such-dir" config
expect_fail "--conf with a missing folder is a usage error" 2 "no such directory"
for c in publish get-cert get-key put-cert put-key rm-key passwd show ls add modify delete config; do
    run "$c" --help
    expect_ok "$c --help describes $c" "usage: qorldap $c"
done

group "config"
run config
expect_ok "config shows the settings of the folder given by --conf" "port       $LDAP_PORT" \
    "basedn     o=root" "managerdn  cn=admin,o=root" "psw        ********" "$conf/soap.ini"
if [[ $out == *secret* ]]; then fail "config never shows the bind password"; else pass "config never shows the bind password"; fi
run_bare config --conf "$conf"
expect_ok "--conf after the command works too" "port       $LDAP_PORT"
QORLDAP_CONF_DIR=$tmp/unreachable run_bare --conf "$conf" config --check
expect_ok "--conf wins over QORLDAP_CONF_DIR, also for the library" "connection: ok"
QORLDAP_CONF_DIR=$conf run_bare ls o=root
expect_ok "without --conf the library reads QORLDAP_CONF_DIR"
(cd empty && run_bare config && [[ $out == *"current directory $tmp/empty"* ]] && [[ $out == *"(not found)"* ]])
check "without either, config names the current directory and the missing files" test $? = 0

group "connection failures"
run_bare --conf "$tmp/unreachable" ls o=root
expect_fail "an unreachable server gives the one-line connect error" 1 \
    "qorldap: connect: 0x16000010 cannot connect to the directory at 127.0.0.1 port 1"
run_bare --conf "$tmp/unreachable" publish li.p12
expect_fail "publish reports an unreachable server the same way" 1 \
    "qorldap: connect: 0x16000010 cannot connect to the directory"
run_bare --conf "$tmp/badpsw" show o=root
expect_fail "a wrong bind password is a connect error" 1 "qorldap: connect: 0x16000010"
run_bare --conf "$tmp/empty" ls o=root
expect_fail "a folder without soap.ini says so" 1 "no soap.ini at $tmp/empty/soap.ini"

group "publish"
QORLDAP_P12_PASSWORD=wrong run publish li.p12
expect_fail "a wrong bundle password gives 0x16000014" 1 \
    "qorldap: publish: 0x16000014 the PKCS#12 bundle cannot be opened (wrong password or not a bundle)"
run publish ca.pem
expect_fail "a file that is no bundle gives 0x16000014" 1 "publish: 0x16000014"
run publish "$tmp/missing.p12"
expect_fail "a missing bundle file is named" 1 "cannot read $tmp/missing.p12"
if [ ${#detach[@]} -gt 0 ]; then
    env -u QORLDAP_P12_PASSWORD "${detach[@]}" "$tool" --conf "$conf" publish li.p12 \
        >"$tmp/out" 2>"$tmp/err" </dev/null
    status=$? err=$(cat "$tmp/err")
    expect_fail "no password and no terminal: a usage error, no prompt" 2 "set QORLDAP_P12_PASSWORD"
fi
QORLDAP_KEY_PASSWORD="" run publish li.p12
expect_fail "an empty key password is refused" 2 "empty"
run publish li.p12
expect_ok "publish stores the signing pair" "published li.p12 (signing pair)"
run publish li.p12 --crypt
expect_ok "publish --crypt stores the encryption pair" "published li.p12 (encryption pair)"
run publish wang.p12 --crypt
expect_ok "an SM2 bundle publishes too" "(encryption pair)"
printf 'bundle-pw\nignored line\n' >p12.pw
printf 'file-key-pw\n' >key.pw
QORLDAP_P12_PASSWORD=wrong QORLDAP_KEY_PASSWORD=wrong run publish zhao.p12 \
    --p12-pass-file p12.pw --key-pass-file key.pw
expect_ok "password files win over the environment" "published zhao.p12 (signing pair)"
stored_value "$zhao" 'signPrikey;binary' >zhao-direct.p8
check "the stored key opens with the first line of the key password file" opens zhao-direct.p8 file-key-pw
env -u QORLDAP_KEY_PASSWORD "${detach[@]}" "$tool" --conf "$conf" publish wang.p12 --public-only \
    >"$tmp/out" 2>"$tmp/err" </dev/null
status=$? out=$(cat "$tmp/out") err=$(cat "$tmp/err")
expect_ok "--public-only needs no key password" "published wang.p12 (signing certificate only)"

group "ls and show"
run ls o=root
expect_ok "ls lists the units the subjects named" "ou=sales,o=root" "ou=research,o=root"
check "ls lists direct children only" test "$(printf '%s\n' "$out" | wc -l)" = 2
run ls -R o=root
expect_ok "ls -R shows the tree, indented by depth" $'\n  ou=sales,o=root\n' \
    $'\n    cn=li lei,ou=sales,o=root' $'\n    cn=zhao min,ou=sales,o=root' \
    $'\n  ou=research,o=root\n    cn=wang fang,ou=research,o=root'
check "ls -R starts with the DN it was given" test "$(printf '%s\n' "$out" | head -n1)" = o=root
run ls "ou=nowhere, o=root"
expect_fail "ls of a missing entry fails in one line" 1 "ls: 0x16000010"
run show "$li"
expect_ok "show describes a user" "dn: $li" "parent: ou=sales, o=root" \
    "template: qorPerson (naming attribute cn, level 2 of 2)" "  cn" \
    "signing certificate, $(stat -c %s li.der) bytes" "encryption private key (encrypted)"
run show "ou=sales, o=root"
expect_ok "show describes a unit" "template: organizationalUnit (naming attribute ou, level 1 of 2)"
run show o=root
expect_ok "show of the base: no template" "template: none" "(none, top of the tree)"
run show "cn=nobody, ou=sales, o=root"
expect_fail "show of a missing entry says so" 1 "show: no such entry: cn=nobody, ou=sales, o=root"

group "get-cert and get-key"
run get-cert "$li"
check "get-cert writes the certificate as published, byte for byte" same_file "$tmp/out" li.der
run get-cert "$li" --pem
check "get-cert --pem writes what openssl writes" same_file "$tmp/out" li.pem
run get-cert "$wang" --crypt -o stored-wang.der
expect_ok "get-cert -o names the file" "stored-wang.der"
check "the SM2 certificate comes back unchanged" same_file stored-wang.der wang.der
run get-key "$li" -o li.p8
check "get-key -o makes a file only its owner can read" test "$(stat -c %a li.p8 2>&1)" = 600
check "the stored key opens with the key password" opens li.p8 key-pw
check "the stored key does not open with the bundle password" fails_to_open li.p8 bundle-pw
run get-key "$li" --crypt --pem
if printf '%s\n' "$out" | openssl pkcs8 -passin pass:key-pw -out /dev/null >/dev/null 2>&1 &&
    [[ $out == "-----BEGIN ENCRYPTED PRIVATE KEY-----"* ]]; then
    pass "get-key --pem writes an ENCRYPTED PRIVATE KEY block openssl opens"
else
    fail "get-key --pem writes an ENCRYPTED PRIVATE KEY block openssl opens"
fi
run get-key "$wang" --crypt -o wang.p8
check "the stored SM2 key opens with the key password" opens wang.p8 key-pw
run get-cert "$zhao" --crypt
expect_fail "a missing certificate is named" 1 "get-cert: $zhao holds no encryption certificate"
run get-cert "cn=ghost, ou=sales, o=root"
expect_fail "get-cert of a missing user gives 0x16000015" 1 "get-cert: 0x16000015"
run get-cert "ou=sales, o=root"
expect_fail "get-cert of a DN without cn= gives 0x16000010" 1 "get-cert: 0x16000010"

group "put-cert and put-key"
run put-cert "$zhao" wang.pem --crypt
expect_ok "put-cert takes PEM" "stored the encryption certificate of $zhao"
run get-cert "$zhao" --crypt
check "and stores it as DER" same_file "$tmp/out" wang.der
run put-cert "$zhao" li.der --crypt
expect_ok "put-cert takes DER"
run get-cert "$zhao" --crypt
check "and replaces the certificate there" same_file "$tmp/out" li.der
run put-cert "$zhao" li.key
expect_fail "put-cert refuses a key" 1 'holds a PEM "PRIVATE KEY" block'
run put-cert "$zhao" p12.pw
expect_fail "put-cert refuses what is no certificate" 1 "is not a certificate"
run put-key "$zhao" li.key
expect_fail "put-key refuses an unencrypted PEM key" 1 "the directory keeps keys encrypted"
openssl pkcs8 -topk8 -nocrypt -in li.key -outform DER -out li.plain.der
run put-key "$zhao" li.plain.der
expect_fail "put-key refuses an unencrypted DER key" 1 "holds an unencrypted key"
# The clear key in the shape of an encrypted one: SEQUENCE { SEQUENCE {}, OCTET STRING key }.
printf 'asn1=SEQUENCE:fake\n[fake]\nalg=SEQUENCE:empty\nkey=FORMAT:HEX,OCTETSTRING:%s\n[empty]\n' \
    "$(od -An -v -tx1 li.plain.der | tr -d ' \n')" >fake.cnf
openssl asn1parse -genconf fake.cnf -noout -out li.fake.der >/dev/null
run put-key "$zhao" li.fake.der
expect_fail "put-key refuses a clear key wrapped to look encrypted" 1 "is not an encrypted PKCS#8 private key"
openssl pkcs8 -topk8 -v2 aes-256-cbc -in li.key -passout pass:other-pw -outform DER -out li.enc.der
run put-key "$zhao" li.enc.der --crypt
expect_ok "put-key takes an encrypted DER key" "stored the encryption private key of $zhao"
run get-key "$zhao" --crypt
check "and stores it unchanged" same_file "$tmp/out" li.enc.der
run put-key "cn=ghost, ou=sales, o=root" li.enc.der
expect_fail "put-key to a missing entry gives the directory's 32" 1 "put-key: 32 no such object"

group "passwd"
QORLDAP_OLD_PASSWORD=wrong QORLDAP_NEW_PASSWORD=new-pw run passwd "cn=li lei"
expect_fail "a wrong old password gives 0x16000012" 1 "passwd: 0x16000012"
run get-key "$li" -o li-after-wrong.p8
check "and leaves the keys as they were" opens li-after-wrong.p8 key-pw
QORLDAP_OLD_PASSWORD=key-pw QORLDAP_NEW_PASSWORD=new-pw run passwd "cn=nobody"
expect_fail "an unknown user gives 0x16000010" 1 "passwd: 0x16000010 no user cn=nobody found below o=root"
QORLDAP_OLD_PASSWORD=key-pw QORLDAP_NEW_PASSWORD=new-pw run passwd "cn=wang fang"
expect_fail "a user with one private key only gives 0x16000012" 1 "passwd: 0x16000012"
printf 'key-pw\n' >old.pw
printf 'new-pw\n' >new.pw
run passwd "cn=li lei" --old-pass-file old.pw --new-pass-file new.pw
expect_ok "passwd re-protects the keys" "changed the password of the private keys of cn=li lei"
for pair in sign crypt; do
    option=()
    [ $pair = crypt ] && option=(--crypt)
    run get-key "$li" "${option[@]}" -o "li-$pair-new.p8"
    check "the $pair key opens with the new password" opens "li-$pair-new.p8" new-pw
    check "the $pair key no longer opens with the old one" fails_to_open "li-$pair-new.p8" key-pw
done

group "rm-key"
run rm-key "$li" --crypt
expect_ok "rm-key removes a key" "removed the encryption private key of $li"
run get-key "$li" --crypt
expect_fail "the key is gone" 1 "holds no encryption private key"
run get-cert "$li" --crypt
check "the certificate stays" same_file "$tmp/out" li.der
run rm-key "$li" --crypt
expect_ok "removing it again changes nothing" "nothing to remove"
run get-key "$li" -o li-sign-kept.p8
check "the signing key stays" opens li-sign-kept.p8 new-pw
run rm-key "cn=ghost, ou=sales, o=root"
expect_fail "rm-key of a missing entry gives the directory's 32" 1 "rm-key: 32 no such object"

group "add, modify, delete"
unit="ou=tooltest, o=root"
person="cn=zhang san, $unit"
run add "$unit" --class organizationalUnit description=for-tests
expect_ok "add makes an entry, naming value taken from the DN" "added $unit"
check "the naming value is stored" test "$(stored_value "$unit" ou)" = tooltest
run add "$unit" --class organizationalUnit
expect_fail "adding it again says it exists" 1 "add: 0x16000010 the directory refused the entry: $unit exists already"
run add "cn=x, ou=nowhere, o=root" --class qorPerson
expect_fail "a missing parent is named" 1 "its parent ou=nowhere, o=root does not exist"
run add "cn=x, $unit"
expect_fail "add without --class is a usage error" 2 "--class"
run add "cn=x, $unit" --class qorPerson novalue
expect_fail "an argument that is not attr=value is a usage error" 2 '"novalue" is not attr=value'
run add "$person" --class qorPerson sn=Zhang "description=测试 ✓"
expect_ok "add takes UTF-8 values" "added $person"
check "non-ASCII text reaches the directory unchanged" test "$(stored_value "$person" description)" = "测试 ✓"
run show "$person"
expect_ok "show lists the attributes" "  sn" "  description" "keys and certificates: none"
run modify "$person" mail=zs@example.org sn=San
expect_ok "modify replaces values" "modified $person"
check "the new value is stored" test "$(stored_value "$person" mail)" = zs@example.org
check "the replaced value is stored" test "$(stored_value "$person" sn)" = San
run modify "$person" nosuchattribute=1
expect_fail "the directory's own code is passed on with its text" 1 "modify: 17 undefined attribute type"
run modify "$person"
expect_fail "modify with nothing to change is a usage error" 2 "nothing to change"
run delete "$unit"
expect_fail "deleting an entry with children gives 66" 1 "delete: 66 not allowed on non-leaf"
run delete "$person"
expect_ok "delete removes a leaf" "deleted $person"
run delete "$unit"
expect_ok "and then its parent" "deleted $unit"
run delete "$unit"
expect_fail "deleting a missing entry gives 32" 1 "delete: 32 no such object"

echo
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
