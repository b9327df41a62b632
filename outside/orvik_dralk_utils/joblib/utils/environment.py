"""Where the service runs and which endpoints it talks to (stand-in for the deployment's module).

Every value comes from the process environment when asked, so a test or a deployment can change it
between calls.
"""
import os


class Environment:
    @classmethod
    def is_vantor(cls):
        """True when the service runs on the Vantor platform (ENABLE_VANTOR set to "true")."""
        return os.environ.get("ENABLE_VANTOR", "false").strip().lower() == "true"

    @classmethod
    def get_vantor_iam_public_keys_url(cls):
        """URL of the Vantor identity service's public key (PEM text)."""
        return os.environ.get("VANTOR_IAM_PUBLIC_KEYS_URL")

    @classmethod
    def get_cloud_iam_public_keys_url(cls):
        """URL of the cloud identity service's key set (a JSON array of JSON Web Keys)."""
        return os.environ.get("CLOUD_IAM_PUBLIC_KEYS_URL")

    @classmethod
    def get_gateway_url(cls):
        """Base URL of the service gateway."""
        return os.environ.get("GATEWAY_URL")

    @classmethod
    def get_key_download_deadline(cls):
        """Seconds a whole public-key download may take, the client's retries included
        (KEY_DOWNLOAD_DEADLINE_SECONDS, default 10)."""
        return float(os.environ.get("KEY_DOWNLOAD_DEADLINE_SECONDS", "10"))

    @classmethod
    def get_key_download_max_bytes(cls):
        """Largest public-key response body accepted, in bytes (KEY_DOWNLOAD_MAX_BYTES, default 1048576)."""
        return int(os.environ.get("KEY_DOWNLOAD_MAX_BYTES", "1048576"))
