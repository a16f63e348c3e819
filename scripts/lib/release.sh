# How a release is made, sourced by scripts/package (which signs) and scripts/reproduce (which
# attaches the published signatures): one copy of the steps, so the two cannot drift apart.
#
# The caller defines fail (one line, then exit 1), and sets root (the checkout), build (the build
# folder) and log (where the tools' output goes). The functions, in the order they are used:
#   release_url_setting         ZOR_RELEASE_URL, checked, in release_url
#   release_timestamp_settings  ZOR_SIGN_TIMESTAMP_URL and _CA, checked, in timestamp_url
#   release_signing_settings    the signing settings, checked before a minute goes into building
#   release_source_date_epoch   the commit's time, or SOURCE_DATE_EPOCH's, exported
#   release_build_programs      configures and builds the programs, unsigned
#   release_make STAGE [BUNDLE] the files of a release in STAGE; with a name, the test bundle too
#   release_signature_name FILE the published name of the detached signature of FILE
#
# Signing (sign_mode): pkcs12 (ZOR_SIGN_PKCS12), pkcs11 (a key in a token), attach (the detached
# signatures in the folder $published_signatures, as scripts/reproduce uses), or empty: unsigned.
# Whatever the mode, every signed file's detached signature is written beside the release, read
# back from the signed file (`osslsigncode extract-signature -pem`).

# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # the variables set here are read by the scripts that source
# this file, and those it reads they set (or the build's generated package.sh does)

# The published name of a file's detached Authenticode signature. Releases are one flat folder, so
# a program inside the zip and the MSIs carries the package's name in front of its own.
release_signature_name() { # FILE
  case $1 in
    *.msi) echo "$1.authenticode.pem" ;;
    *) echo "$package_name.$1.authenticode.pem" ;;
  esac
}

# --- Settings --------------------------------------------------------------------------------
# A release address that cannot be right is refused before anything is built: an https folder,
# without a query or fragment, since the file names are appended to it.
release_url_https_folder='^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[^[:space:]?#"'"'"'\]*)?$'
release_url_setting() {
  release_url=
  if [ -n "${ZOR_RELEASE_URL+set}" ]; then
    [[ $ZOR_RELEASE_URL =~ $release_url_https_folder ]] ||
      fail "ZOR_RELEASE_URL='$ZOR_RELEASE_URL' is not an https address of a folder (https://host/path)"
    # One slash between the folder and each file name, however the folder was written.
    release_url=$ZOR_RELEASE_URL
    while [[ $release_url == */ ]]; do release_url=${release_url%/}; done
  fi
}

# Time-stamps (RFC 3161). The service's address is checked before anything is built. RFC 3161 over
# plain http is the norm: the answer is itself signed, and checked after signing.
release_timestamp_settings() {
  timestamp_url=
  if [ -n "${ZOR_SIGN_TIMESTAMP_URL+set}" ]; then
    [ -n "$ZOR_SIGN_TIMESTAMP_URL" ] ||
      fail "ZOR_SIGN_TIMESTAMP_URL is set but empty; unset it to sign without a time-stamp"
    local http_address='^https?://[^/[:space:]"'"'"'\]+(/[^[:space:]"'"'"'\]*)?$'
    [[ $ZOR_SIGN_TIMESTAMP_URL =~ $http_address ]] ||
      fail "ZOR_SIGN_TIMESTAMP_URL='$ZOR_SIGN_TIMESTAMP_URL' is not the http or https address of a time-stamping service"
    timestamp_url=$ZOR_SIGN_TIMESTAMP_URL
  fi
  if [ -n "${ZOR_SIGN_TIMESTAMP_CA:-}" ]; then
    [ -f "$ZOR_SIGN_TIMESTAMP_CA" ] && [ -r "$ZOR_SIGN_TIMESTAMP_CA" ] &&
      openssl x509 -in "$ZOR_SIGN_TIMESTAMP_CA" -noout 2>/dev/null ||
      fail "ZOR_SIGN_TIMESTAMP_CA: '$ZOR_SIGN_TIMESTAMP_CA' is not a readable file of PEM certificates"
  fi
  # How long one time-stamp request may take. osslsigncode has no time limit of its own (some
  # versions wait for ever on a service that accepts the connection and never answers).
  timestamp_timeout=30
}

# What osslsigncode or OpenSSL's PKCS#11 engine (libp11) said, as one line about the token.
pkcs11_trouble() { # REPORT: prints the reason, or nothing when the report names none
  case $1 in
    *"Unable to load module"* | *"dso not found"* | *"could not load the shared library"*)
      echo "cannot load the PKCS#11 module '$ZOR_SIGN_PKCS11_MODULE' (not a PKCS#11 module, or OpenSSL's pkcs11 engine is missing: Debian package libengine-pkcs11-openssl)" ;;
    *"PIN incorrect"* | *"PIN_INCORRECT"* | *"Login failed"*)
      echo "the token refused the PIN in ZOR_SIGN_PASSWORD_FILE (wrong PIN, or the token is locked)" ;;
    *"PIN_LOCKED"* | *"PIN locked"*)
      echo "the token's PIN is locked" ;;
    *"consistency of a private key"*)
      echo "the key $ZOR_SIGN_PKCS11_KEY belongs to none of the certificates in ZOR_SIGN_CERTS" ;;
    *"private key was not found"* | *"object not found"* | *"No private key"* | *"Could not read private key"*)
      echo "the token has no private key $ZOR_SIGN_PKCS11_KEY (pkcs11-tool --module MODULE --list-objects shows what it holds)" ;;
  esac
}

# Reads and checks the signing settings; sets sign_mode, signing_source (what the messages name)
# and everything sign needs. On anything incomplete, contradictory or unusable: one line.
release_signing_settings() {
  sign_mode=
  local pkcs11_set=() pkcs11_missing=() name
  for name in ZOR_SIGN_PKCS11_MODULE ZOR_SIGN_PKCS11_KEY ZOR_SIGN_CERTS; do
    if [ -n "${!name+set}" ]; then pkcs11_set+=("$name"); else pkcs11_missing+=("$name"); fi
  done
  if [ -n "${ZOR_SIGN_PKCS12+set}" ] && [ ${#pkcs11_set[@]} -gt 0 ]; then
    fail "both ZOR_SIGN_PKCS12 and ${pkcs11_set[*]} are set: sign with a PKCS#12 file or with a PKCS#11 token, not both"
  fi
  if [ ${#pkcs11_set[@]} -gt 0 ] && [ ${#pkcs11_missing[@]} -gt 0 ]; then
    fail "${pkcs11_set[*]} set without ${pkcs11_missing[*]}: a token needs ZOR_SIGN_PKCS11_MODULE, ZOR_SIGN_PKCS11_KEY and ZOR_SIGN_CERTS"
  fi
  certs=$(mktemp -d "$build/package.partial.certs.XXXXXX")
  # The password or PIN reaches osslsigncode and openssl as a file, never on a command line other
  # users can read. osslsigncode reads it once for each signature, so it must be a regular file.
  password=(-pass "")
  passin=(-passin pass:)
  if [ -n "${ZOR_SIGN_PASSWORD_FILE:-}" ]; then
    [ -f "$ZOR_SIGN_PASSWORD_FILE" ] && [ -r "$ZOR_SIGN_PASSWORD_FILE" ] ||
      fail "ZOR_SIGN_PASSWORD_FILE: '$ZOR_SIGN_PASSWORD_FILE' is not a readable regular file"
    if [ -s "$ZOR_SIGN_PASSWORD_FILE" ]; then
      password=(-readpass "$ZOR_SIGN_PASSWORD_FILE")
      passin=(-passin "file:$ZOR_SIGN_PASSWORD_FILE")
    fi
  fi
  if [ -n "${ZOR_SIGN_PKCS12+set}" ]; then
    release_pkcs12_settings
  elif [ ${#pkcs11_set[@]} -gt 0 ]; then
    release_pkcs11_settings
  else
    return 0
  fi
  release_signer_checks
}

release_pkcs12_settings() {
  # Set but empty is a release job whose secret did not arrive: never ship unsigned silently.
  [ -n "$ZOR_SIGN_PKCS12" ] || fail "ZOR_SIGN_PKCS12 is set but empty; unset it to build unsigned files"
  [ -f "$ZOR_SIGN_PKCS12" ] && [ -r "$ZOR_SIGN_PKCS12" ] ||
    fail "ZOR_SIGN_PKCS12: cannot read the certificate file '$ZOR_SIGN_PKCS12'"
  # Made with older tools, a PKCS#12 file uses ciphers that OpenSSL 3 keeps in its legacy provider.
  p12() { # OPTIONS...: the file's contents as PEM, or nothing
    openssl pkcs12 -in "$ZOR_SIGN_PKCS12" "${passin[@]}" "$@" 2>/dev/null ||
      openssl pkcs12 -legacy -in "$ZOR_SIGN_PKCS12" "${passin[@]}" "$@" 2>/dev/null
  }
  # Only the BEGIN lines and the public key leave openssl's pipes; the private key itself is never
  # written anywhere.
  local markers public_key cert
  markers=$(p12 -nodes | grep -o -e '-----BEGIN CERTIFICATE-----' -e '-----BEGIN [A-Z ]*PRIVATE KEY-----' | sort -u) || true
  case "$markers" in
    "") fail "cannot open '$ZOR_SIGN_PKCS12': wrong password (ZOR_SIGN_PASSWORD_FILE), or not a PKCS#12 file" ;;
    *CERTIFICATE*PRIVATE*) ;;
    *CERTIFICATE*) fail "'$ZOR_SIGN_PKCS12' holds no private key to sign with" ;;
    *) fail "'$ZOR_SIGN_PKCS12' holds no certificate" ;;
  esac
  # The certificate that signs is the one whose public key is the private key's. The other
  # certificates, its chain, are kept to check the signatures with.
  public_key=$(p12 -nocerts -nodes | openssl pkey -pubout 2>/dev/null) || true
  p12 -nokeys | awk -v dir="$certs" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" n ".pem") }'
  signer=
  for cert in "$certs"/*.pem; do
    if [ -n "$public_key" ] && [ "$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)" = "$public_key" ]; then
      signer=$cert
    fi
  done
  [ -n "$signer" ] || fail "the private key in '$ZOR_SIGN_PKCS12' belongs to none of its certificates"
  sign_mode=pkcs12
  signing_source=$ZOR_SIGN_PKCS12
  signing_certs_name=$ZOR_SIGN_PKCS12
  sign_key=(-pkcs12 "$ZOR_SIGN_PKCS12")
}

release_pkcs11_settings() {
  [ -f "$ZOR_SIGN_PKCS11_MODULE" ] && [ -r "$ZOR_SIGN_PKCS11_MODULE" ] ||
    fail "ZOR_SIGN_PKCS11_MODULE: '$ZOR_SIGN_PKCS11_MODULE' is not a readable file (the token's PKCS#11 module, a .so)"
  # The path goes into an OpenSSL configuration file, where # starts a comment and $ a variable.
  [[ $ZOR_SIGN_PKCS11_MODULE =~ ^[A-Za-z0-9/._+-]+$ ]] ||
    fail "ZOR_SIGN_PKCS11_MODULE: '$ZOR_SIGN_PKCS11_MODULE' has characters other than letters, digits and / . _ + -"
  [[ $ZOR_SIGN_PKCS11_KEY == pkcs11:* ]] ||
    fail "ZOR_SIGN_PKCS11_KEY='$ZOR_SIGN_PKCS11_KEY' is not a pkcs11: URI (RFC 7512), such as pkcs11:token=NAME;object=LABEL;type=private"
  # A PIN in the URI would sit in the environment and in every log that prints the key's name.
  [[ ${ZOR_SIGN_PKCS11_KEY,,} != *pin-value* && ${ZOR_SIGN_PKCS11_KEY,,} != *pin-source* ]] ||
    fail "ZOR_SIGN_PKCS11_KEY holds a PIN (pin-value or pin-source); put the PIN in the file ZOR_SIGN_PASSWORD_FILE names instead"
  [ -f "$ZOR_SIGN_CERTS" ] && [ -r "$ZOR_SIGN_CERTS" ] && openssl x509 -in "$ZOR_SIGN_CERTS" -noout 2>/dev/null ||
    fail "ZOR_SIGN_CERTS: '$ZOR_SIGN_CERTS' is not a readable file of PEM certificates (the signer's and its chain)"
  [ -n "${ZOR_SIGN_PASSWORD_FILE:-}" ] && [ -s "$ZOR_SIGN_PASSWORD_FILE" ] ||
    fail "ZOR_SIGN_PASSWORD_FILE must name a file holding the token's PIN"
  awk -v dir="$certs" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" n ".pem") }' "$ZOR_SIGN_CERTS"
  # The token is tried once before building: the module loads, the PIN opens it, the key is there,
  # and a signature it makes verifies with one of the certificates, which is then the signer.
  # osslsigncode finds OpenSSL's pkcs11 engine by its name in OpenSSL's engines folder, as this
  # does: osslsigncode 2.5 refuses the engine given by its path ("bad engine id").
  local conf="$certs/pkcs11-engine.cnf" report cert
  printf '%s\n' 'openssl_conf = conf' '[conf]' 'engines = engines' '[engines]' 'pkcs11 = pkcs11_section' \
    '[pkcs11_section]' 'engine_id = pkcs11' "MODULE_PATH = $ZOR_SIGN_PKCS11_MODULE" 'init = 0' >"$conf"
  head -c 64 /dev/urandom >"$certs/probe"
  # In a subshell of its own: libp11 0.4.12 crashes openssl after a wrong PIN, and the shell's
  # "Segmentation fault" must land in the report, not on the terminal.
  report=$( (OPENSSL_CONF=$conf openssl dgst -sha256 -engine pkcs11 -keyform engine -sign "$ZOR_SIGN_PKCS11_KEY" \
    "${passin[@]}" -out "$certs/probe.sig" "$certs/probe") 2>&1) || true
  echo "$report" >>"$log"
  if [ ! -s "$certs/probe.sig" ]; then
    local trouble
    trouble=$(pkcs11_trouble "$report")
    [ -n "$trouble" ] || trouble="the token could not sign with $ZOR_SIGN_PKCS11_KEY: $(grep -v '^Engine ' <<<"$report" | head -n 1)"
    fail "$trouble"
  fi
  signer=
  for cert in "$certs"/*.pem; do
    openssl x509 -in "$cert" -noout -pubkey >"$certs/public.key" 2>/dev/null &&
      openssl dgst -sha256 -verify "$certs/public.key" -signature "$certs/probe.sig" "$certs/probe" >/dev/null 2>&1 &&
      signer=$cert
  done
  rm -f "$certs/probe" "$certs/probe.sig" "$certs/public.key"
  [ -n "$signer" ] || fail "the key $ZOR_SIGN_PKCS11_KEY belongs to none of the certificates in $ZOR_SIGN_CERTS"
  sign_mode=pkcs11
  signing_source="the key $ZOR_SIGN_PKCS11_KEY"
  signing_certs_name=$ZOR_SIGN_CERTS
  sign_key=(-pkcs11module "$ZOR_SIGN_PKCS11_MODULE" -certs "$ZOR_SIGN_CERTS" -key "$ZOR_SIGN_PKCS11_KEY")
}

# The signer must be a certificate Windows accepts for code (WinVerifyTrust would answer
# CERT_E_EXPIRED or CERT_E_WRONG_USAGE, and Explorer and Smart App Control would treat the files as
# unsigned); the trust the signatures are checked against is gathered here.
release_signer_checks() {
  local subject not_before usage cert
  subject=$(openssl x509 -in "$signer" -noout -subject -nameopt oneline | sed 's/^subject= *//')
  not_before=$(date -u -d "$(openssl x509 -in "$signer" -noout -startdate | cut -d= -f2)" +%s)
  [ "$not_before" -le "$(date -u +%s)" ] ||
    fail "the certificate '$subject' is not valid before $(date -u -d "@$not_before" '+%Y-%m-%d %H:%M UTC')"
  openssl x509 -in "$signer" -noout -checkend 0 >/dev/null ||
    fail "the certificate '$subject' expired on $(openssl x509 -in "$signer" -noout -enddate | cut -d= -f2)"
  # Without an extended key usage a certificate serves any purpose; with one, it must list code
  # signing or any purpose. A key usage, when there is one, must allow digital signatures.
  usage=$(openssl x509 -in "$signer" -noout -ext extendedKeyUsage 2>/dev/null | tail -n +2)
  [ -z "$usage" ] || grep -q -e 'Code Signing' -e 'Any Extended Key Usage' <<<"$usage" ||
    fail "the certificate '$subject' is not for code signing (its extended key usage is$(tr -s ' \n' ' ' <<<"$usage" | sed 's/ *$//'))"
  usage=$(openssl x509 -in "$signer" -noout -ext keyUsage 2>/dev/null | tail -n +2)
  [ -z "$usage" ] || grep -q 'Digital Signature' <<<"$usage" ||
    fail "the certificate '$subject' may not make digital signatures (its key usage is$(tr -s ' \n' ' ' <<<"$usage" | sed 's/ *$//'))"
  # The signatures are checked against the self-signed certificates given and the system's
  # trusted ones; without a root at hand, only the signed digest can be checked.
  trust="$certs/trust.pem"
  root_at_hand=
  for cert in "$certs"/[0-9]*.pem; do
    if [ "$(openssl x509 -in "$cert" -noout -subject)" = "$(openssl x509 -in "$cert" -noout -issuer | sed 's/^issuer/subject/')" ] &&
      openssl verify -CAfile "$cert" "$cert" >/dev/null 2>&1; then
      cat "$cert" >>"$trust"
      root_at_hand=yes
    fi
  done
  [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$trust"
  # The date the signatures stop verifying unless they are time-stamped.
  signer_expiry=$(date -u -d "$(openssl x509 -in "$signer" -noout -enddate | cut -d= -f2)" '+%Y-%m-%d %H:%M UTC')
  timestamp=()
  if [ -n "$timestamp_url" ]; then
    timestamp=(-ts "$timestamp_url")
    # A time-stamp is checked against the system's trusted roots and ZOR_SIGN_TIMESTAMP_CA.
    tsa_trust="$certs/tsa-trust.pem"
    : >"$tsa_trust"
    [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$tsa_trust"
    [ -z "${ZOR_SIGN_TIMESTAMP_CA:-}" ] || cat "$ZOR_SIGN_TIMESTAMP_CA" >>"$tsa_trust"
  fi
}

# --- Building --------------------------------------------------------------------------------
# The file times inside the zip and the MSI, and the MSI's own dates, are the last commit's (or
# SOURCE_DATE_EPOCH's when set), so the same commit gives the same bytes.
release_source_date_epoch() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
      fail "cannot read the last commit's time from git; set SOURCE_DATE_EPOCH (seconds since 1970)"
  fi
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH='$SOURCE_DATE_EPOCH' is not a number of seconds"
  export SOURCE_DATE_EPOCH
}

release_build_programs() {
  # shellcheck source=scripts/lib/configure.sh
  . "$root/scripts/lib/configure.sh"
  # shellcheck disable=SC2086 # ZOR_CMAKE_ARGS is a list of settings
  zor_configure windows "$build" ${ZOR_CMAKE_ARGS:-} || exit 1
  # shellcheck source=/dev/null
  . "$build/generated/package/package.sh"
  cmake --build "$build" --target "${programs[@]%.exe}" "${msi_action%.dll}" >>"$log" 2>&1 ||
    fail "could not build ${programs[*]} $msi_action (log: $log)"
}

# --- Signing ---------------------------------------------------------------------------------
sign() { # FILE [SIGNATURE_NAME]: signs FILE in place; with a name, its detached signature goes to $stage/NAME
  local signed="$1.signed" name report status
  name=$(basename "$1")
  if [ "$sign_mode" = attach ]; then
    # A signature published with the release, attached to the file built here. osslsigncode
    # checks the signature once attached and answers non-zero when it cannot build the chain (it
    # may not know the root, or 2.9 may fail to fetch a revocation list): that is not for this
    # step to judge, the comparison of the bytes is. A file it could not write is.
    report=$(osslsigncode attach-signature -sigin "$published_signatures/$2" -in "$1" -out "$signed" 2>&1) || true
    echo "$report" >>"$log"
    [ -s "$signed" ] || { rm -f "$signed"; fail "cannot attach the published signature $2 to $name (log: $log)"; }
  else
    # Bounded, so that a service that never answers cannot hold the release for ever; whatever a
    # killed osslsigncode wrote goes with it.
    report=$(timeout -k 5 "$timestamp_timeout" osslsigncode sign "${sign_key[@]}" "${password[@]}" -h sha256 \
      -n "$product_name" -i "$terminal_url" "${timestamp[@]}" -in "$1" -out "$signed" 2>&1) && status=0 || status=$?
    echo "$report" >>"$log"
    if [ $status -ne 0 ]; then
      rm -f "$signed"
      if [ -n "$timestamp_url" ] && { [ $status -eq 124 ] || [ $status -eq 137 ]; }; then
        fail "the time-stamping service $timestamp_url did not answer within $timestamp_timeout s (signing $name)"
      elif [ -n "$timestamp_url" ] && grep -qi 'timestamping failed' <<<"$report"; then
        fail "the time-stamping service $timestamp_url gave no time-stamp for $name: unreachable, refused, or not a valid token (log: $log)"
      elif [ "$sign_mode" = pkcs11 ] && [ -n "$(pkcs11_trouble "$report")" ]; then
        fail "$(pkcs11_trouble "$report") (signing $name)"
      fi
      fail "cannot sign $name (log: $log)"
    fi
    release_signature_checks "$signed" "$name"
  fi
  if [ -n "${2:-}" ]; then
    report=$(osslsigncode extract-signature -pem -in "$signed" -out "$stage/$2" 2>&1) ||
      { echo "$report" >>"$log"; rm -f "$signed" "$stage/$2"; fail "cannot extract the signature of $name (log: $log)"; }
  fi
  mv "$signed" "$1"
}

# A signature that does not verify is no better than none: Windows would show the file as
# unsigned, or refuse it. A time-stamp is checked on its own too: its token's signature and
# chain, its certificate's usage (time stamping, critical) and its time, which must lie within
# the signing certificate's validity.
release_signature_checks() { # SIGNED NAME
  local signed=$1 name=$2 report status current calculated verify_tsa=()
  if [ -n "$timestamp_url" ]; then
    verify_tsa=(-TSA-CAfile "$tsa_trust")
    if ! report=$("$root/scripts/lib/timestamp-check" "$signed" "$signer" "$tsa_trust" "$name" 2>&1); then
      rm -f "$signed"
      report=${report#timestamp-check: }
      # A service whose root the system does not trust can be named with ZOR_SIGN_TIMESTAMP_CA.
      [[ $report != *"does not verify"*certificate* ]] || [ -n "${ZOR_SIGN_TIMESTAMP_CA:-}" ] ||
        report+=" (if the system does not trust its root, name it in ZOR_SIGN_TIMESTAMP_CA)"
      fail "the time-stamping service $timestamp_url: $report"
    fi
    echo "$name: time-stamped $report" >>"$log"
  fi
  # Bounded too: osslsigncode 2.9 (not 2.5) fetches the revocation lists the certificates name.
  report=$(timeout -k 5 60 osslsigncode verify -CAfile "$trust" "${verify_tsa[@]}" -in "$signed" 2>&1) && status=0 || status=$?
  if [ $status -ne 0 ]; then
    echo "$report" >>"$log"
    rm -f "$signed"
    [ $status -ne 124 ] && [ $status -ne 137 ] ||
      fail "checking the signature of $name took over 60 s (fetching revocation lists?) (log: $log)"
    [ -z "$root_at_hand" ] ||
      fail "the signature of $name does not verify against the certificates in $signing_certs_name (log: $log)"
    current=$(sed -n 's/^Current message digest *: *\([0-9A-Fa-f]*\).*/\1/p' <<<"$report")
    calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*/\1/p' <<<"$report")
    [ -n "$current" ] && [ "$current" = "$calculated" ] ||
      fail "the signature of $name does not match its contents (log: $log)"
  fi
}

# --- The release's files ---------------------------------------------------------------------
# Makes in STAGE (a new, empty folder) the files of the release, each signed as sign_mode says:
# the zip, both MSIs, the bill of materials, the detached signatures, the manifests (with
# release_url) and SHA256SUMS, which lists them all; with BUNDLE, also the Windows test bundle
# BUNDLE.zip, which is not published and so not in SHA256SUMS.
release_make() { # STAGE [BUNDLE]
  stage=$1
  local bundle=${2:-} program scope msi published=()
  files="$stage/files"
  mkdir "$files"
  for program in "${programs[@]}" "$msi_action"; do
    cp "$build/$program" "$files/"
  done
  cp "$texts/README.txt" "$texts/LICENSE.txt" "$files/"
  # Third-party notices: what the programs link, read from their linker maps (cmake/Release.cmake),
  # not from a list kept by hand. They go into the zip and the MSIs beside LICENSE.txt.
  maps=()
  for program in "${programs[@]}"; do
    maps+=(--map "$program=$build/${program%.exe}.map")
  done
  "$root/scripts/lib/bill-of-materials" notices "${maps[@]}" --settings "$winget_settings" \
    --out "$files/THIRD-PARTY-NOTICES.txt" >>"$log" 2>&1 ||
    fail "could not write the third-party notices: $(tail -n 1 "$log")"
  texts_shipped=(README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)

  # The programs are signed before they go into the zip and the MSIs, and so is the MSIs' custom
  # action DLL (msiexec loads it from a temporary file; WDAC and Smart App Control judge it by its
  # signature like any other code).
  if [ -n "$sign_mode" ]; then
    for program in "${programs[@]}" "$msi_action"; do
      sign "$files/$program" "$(release_signature_name "$program")"
      published+=("$(release_signature_name "$program")")
    done
  fi
  chmod 644 "$files"/*
  TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" "$files"/*

  # -X leaves out the extra fields that would record owners and access times; in UTC, the times
  # zip writes are the same wherever it runs.
  (cd "$files" && TZ=UTC zip -X -D -q -9 "$stage/$package_name.zip" "${programs[@]}" "${texts_shipped[@]}") >>"$log" 2>&1 ||
    fail "could not write the zip (log: $log)"
  for scope in user machine; do
    msi="$package_name.msi"
    [ $scope = user ] || msi="$package_name-$scope.msi"
    cmake -DSETTINGS="$msi_settings" -DSTAGE="$files" -DACTION="$files/$msi_action" -DOUTPUT="$stage/$msi" -DSCOPE=$scope \
      -DFACTS="$files/$scope.facts" \
      -P "$root/cmake/msi.cmake" >>"$log" 2>&1 ||
      fail "could not build the $scope MSI (log: $log)"
    if [ -n "$sign_mode" ]; then
      sign "$stage/$msi" "$(release_signature_name "$msi")"
      published+=("$(release_signature_name "$msi")")
    fi
  done

  # The bill of materials, after signing, so its checksums are the published files'.
  "$root/scripts/lib/bill-of-materials" spdx "${maps[@]}" --settings "$winget_settings" --name "$package_name" \
    ${release_url:+--url "$release_url"} --release "$stage/$package_name.zip" "$stage/$package_name.msi" \
    "$stage/$package_name-machine.msi" --contents "${programs[@]/#/$files/}" "${texts_shipped[@]/#/$files/}" \
    --out "$stage/$package_name.spdx.json" >>"$log" 2>&1 ||
    fail "could not write the bill of materials: $(tail -n 1 "$log")"

  # The manifests, in the release's one flat folder like every other published file.
  local manifests=()
  if [ -n "$release_url" ]; then
    "$root/scripts/lib/winget-manifest" --settings "$winget_settings" --url "$release_url" --zip "$stage/$package_name.zip" \
      --msi user "$stage/$package_name.msi" "$files/user.facts" \
      --msi machine "$stage/$package_name-machine.msi" "$files/machine.facts" --out "$stage" >>"$log" 2>&1 ||
      fail "could not write the winget manifests (log: $log)"
    "$root/scripts/lib/scoop-manifest" --settings "$winget_settings" --url "$release_url" --zip "$stage/$package_name.zip" \
      --out "$stage/zor-terminal.json" >>"$log" 2>&1 ||
      fail "could not write the Scoop manifest: $(tail -n 1 "$log")"
    manifests=(ZOR.Terminal.yaml ZOR.Terminal.installer.yaml ZOR.Terminal.locale.en-US.yaml zor-terminal.json)
    for msi in "${manifests[@]}"; do
      [ -f "$stage/$msi" ] || fail "the winget or Scoop manifest $msi was not written (log: $log)"
    done
  fi
  release_files=("$package_name.zip" "$package_name.msi" "$package_name-machine.msi" "$package_name.spdx.json"
    "${published[@]}" "${manifests[@]}")
  (cd "$stage" && chmod 644 "${release_files[@]}" && sha256sum "${release_files[@]}" >SHA256SUMS)

  [ -z "$bundle" ] || release_make_bundle "$bundle"
  rm -rf "$files"
}

# BUNDLE.zip, for testing this release on a real Windows machine (see docs/testing-on-windows.md),
# never inside a user's package. One top folder, BUNDLE:
#   run-tests.cmd, run-tests.exe, README.txt   the driver (tests/bundle) and how to run it
#   tests\       the test programs and their helpers, built here
#   release\     both programs and both MSIs, the very files shipped (signed when signing)
#   previous\    both MSIs of an older release, for the upgrade test, built from the same files
#                and signed the same way
# When the release is signed, so are the bundle's own programs, with the same certificate:
# Smart App Control and WDAC policies block unsigned programs. Made like the zip: sorted names,
# the commit's time on every file, in UTC, no extra fields.
release_make_bundle() { # BUNDLE
  # shellcheck source=/dev/null
  . "$build/generated/package/bundle.sh"
  cmake --build "$build" --target "${bundle_targets[@]}" >>"$log" 2>&1 ||
    fail "could not build the test programs ${bundle_targets[*]} (log: $log)"
  local bundle=$1 program scope msi previous_release=20260901 previous_name
  local bundle_tree="$stage/bundle/$bundle"
  mkdir -p "$bundle_tree/tests" "$bundle_tree/release" "$bundle_tree/previous"
  cp "$bundle_driver" "${bundle_texts[@]}" "$bundle_tree/"
  cp "${bundle_tests[@]}" "$bundle_tree/tests/"
  if [ -n "$sign_mode" ]; then
    for program in "$bundle_tree"/*.exe "$bundle_tree"/tests/*.exe; do
      sign "$program"
    done
  fi
  for program in "${programs[@]}"; do
    cp "$files/$program" "$bundle_tree/release/"
  done
  # Signed with the release's key when the release is, no program here may import at start a DLL
  # that Windows would look for in the program's own folder first.
  local report
  report=$("$root/scripts/lib/known-dlls-check" "$bundle_tree" 2>&1) || fail "the test bundle: ${report#known-dlls-check: }"
  cp "$stage/$package_name.msi" "$stage/$package_name-machine.msi" "$bundle_tree/release/"
  previous_name=$(sed "s/-[0-9]\{8\}-/-$previous_release-/" <<<"$package_name")
  for scope in user machine; do
    msi="$bundle_tree/previous/$previous_name.msi"
    [ $scope = user ] || msi="$bundle_tree/previous/$previous_name-$scope.msi"
    cmake -DSETTINGS="$msi_settings" -DSTAGE="$files" -DACTION="$files/$msi_action" -DOUTPUT="$msi" \
      -DRELEASE=$previous_release -DSCOPE=$scope \
      -P "$root/cmake/msi.cmake" >>"$log" 2>&1 ||
      fail "could not build the $previous_release $scope MSI for the test bundle (log: $log)"
    [ -z "$sign_mode" ] || sign "$msi"
  done
  find "$stage/bundle" -type d -exec chmod 755 {} + && find "$stage/bundle" -type f -exec chmod 644 {} +
  find "$stage/bundle" -exec env TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$stage/bundle" && find "$bundle" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$stage/$bundle.zip" -@) >>"$log" 2>&1 ||
    fail "could not write the test bundle's zip (log: $log)"
  rm -rf "$stage/bundle"
}
