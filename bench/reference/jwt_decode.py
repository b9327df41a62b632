"""The plain PyJWT reference of token validation: `jwt.decode` with a key object already in hand, the
same algorithm list and options (an "exp" claim required), and for the Vantor flavour the same seven-key
claims mapping."""
import jwt

ALGORITHMS = ["RS256", "RS384", "RS512", "ES256", "ES384", "ES512"]


def cloud_claims(token, key, verify_exp=True):
    return jwt.decode(
        jwt=token,
        key=key,
        algorithms=ALGORITHMS,
        options={"verify_iat": False, "verify_exp": verify_exp, "require": ["exp"]},
    )


def vantor_claims(token, key, verify_exp=True):
    payload = jwt.decode(
        jwt=token,
        key=key,
        algorithms=ALGORITHMS,
        options={"verify_iat": False, "verify_aud": False, "verify_exp": verify_exp, "require": ["exp"]},
    )
    get = payload.get
    return {
        "name": get("username"),
        "email": get("email"),
        "sub": get("sub"),
        "iam_id": get("uid"),
        "account": {"bss": get("uid")},
        "iat": get("iat"),
        "exp": get("exp"),
    }
