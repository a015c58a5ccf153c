// The whole public interface of the component.
#pragma once

#include <varnel/agent.hpp>
#include <varnel/audit.hpp>
#include <varnel/certificate.hpp>
#include <varnel/errors.hpp>
#include <varnel/export.hpp>
#include <varnel/files.hpp>
#include <varnel/key.hpp>
#include <varnel/key_files.hpp>
#include <varnel/known_hosts.hpp>
#include <varnel/krl.hpp>
#include <varnel/program.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>
#include <varnel/sshsig.hpp>
#include <varnel/version.hpp>
